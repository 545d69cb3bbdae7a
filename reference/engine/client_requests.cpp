#include "reference/engine/client_requests.h"

#include <nlohmann/json.hpp>

#include "reference/engine/instance.h"
#include "reference/engine/variables.h"

namespace vdm::refengine {
namespace {

JsonAnswer Error(const std::string& reason) { return {nlohmann::json{{"ERROR", reason}}.dump(), false}; }

JsonAnswer Set(Instance& instance, const nlohmann::json& values) {
    if (!values.is_object() || values.empty()) {
        return Error("set needs an object of variables");
    }
    // Check every name first so that a bad request changes nothing.
    for (const auto& [name, value] : values.items()) {
        if (ReadVariable(instance, name).is_discarded()) {
            return Error("unknown variable " + name);
        }
    }
    for (const auto& [name, value] : values.items()) {
        if (const std::string refused = WriteVariable(instance, name, value); !refused.empty()) {
            return Error(refused);
        }
    }
    return {nlohmann::json{{"set", "OK"}}.dump(), true};
}

JsonAnswer Get(const Instance& instance, const nlohmann::json& names) {
    if (!names.is_object() || names.empty()) {
        return Error("get needs an object of variables");
    }
    nlohmann::json values = nlohmann::json::object();
    for (const auto& [name, ignored] : names.items()) {
        nlohmann::json value = ReadVariable(instance, name);
        if (value.is_discarded()) {
            return Error("unknown variable " + name);
        }
        values[name] = std::move(value);
    }
    return {nlohmann::json{{"get", std::move(values)}}.dump(), true};
}

}  // namespace

JsonAnswer AnswerRequest(Instance& instance, const std::string& request) {
    const nlohmann::json parsed = nlohmann::json::parse(request, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return Error("the request is not a JSON object");
    }
    if (parsed.contains("_auth")) {
        return Error("account requests are not available");
    }
    if (parsed.size() != 1) {
        return Error("one request at a time: set or get");
    }
    if (const auto set = parsed.find("set"); set != parsed.end()) {
        return Set(instance, *set);
    }
    if (const auto get = parsed.find("get"); get != parsed.end()) {
        return Get(instance, *get);
    }
    return Error("unknown request " + parsed.begin().key());
}

std::string MetadataJson(const Instance& instance) { return nlohmann::json(instance.Metadata()).dump(); }

bool SetMetadataFromJson(Instance& instance, const char* json) {
    const nlohmann::json values = nlohmann::json::parse(json, nullptr, false);
    if (!values.is_object()) {
        return false;
    }
    for (const auto& [key, value] : values.items()) {
        if (!value.is_string()) {
            return false;
        }
    }
    for (const auto& [key, value] : values.items()) {
        instance.SetMetadata(key, value.get<std::string>());
    }
    return true;
}

}  // namespace vdm::refengine
