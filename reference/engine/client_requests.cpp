/*
 * Answers a client's JSON text by handing its one member to the accounts, the variable writer or
 * the variable reader. AnswerRequest parses and picks the branch, Set and Get do the variable
 * work, and a refusal comes back as a non-empty reason that Error wraps with `ok` false. Metadata
 * has its own pair of functions outside that request format.
 */
#include "reference/engine/client_requests.h"

#include <nlohmann/json.hpp>

#include "reference/engine/instance.h"
#include "reference/engine/variables.h"

namespace vdm::refengine {
namespace {

JsonAnswer Error(const std::string& reason) { return {nlohmann::json{{"ERROR", reason}}.dump(), false}; }

JsonAnswer Set(Instance& instance, const nlohmann::json& values) {
    if (const std::string refused = WriteVariables(instance, values, VariableNames::WithShortNames); !refused.empty()) {
        return Error(refused);
    }
    return {nlohmann::json{{"set", "OK"}}.dump(), true};
}

// The values in `names` are ignored; only the keys count. One unknown name refuses the whole
// request before a variable is read, so there is no partial answer.
JsonAnswer Get(const Instance& instance, const nlohmann::json& names) {
    if (!names.is_object() || names.empty()) {
        return Error("get needs an object of variables");
    }
    // Unlike the pages' protocol, a client request names only variables this engine has.
    for (const auto& [name, ignored] : names.items()) {
        if (!IsVariableName(name, VariableNames::WithShortNames)) {
            return Error("unknown variable " + name);
        }
    }
    return {nlohmann::json{{"get", ReadVariables(instance, names, VariableNames::WithShortNames)}}.dump(), true};
}

}  // namespace

JsonAnswer AnswerRequest(Instance& instance, const std::string& request) {
    // With exceptions turned off, malformed text comes back as a discarded value instead of
    // throwing.
    const nlohmann::json parsed = nlohmann::json::parse(request, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return Error("the request is not a JSON object");
    }
    // Refuses {} as well as two members, which also keeps parsed.begin() valid in the last line.
    if (parsed.size() != 1) {
        return Error("one request at a time: _auth, set or get");
    }
    if (const auto auth = parsed.find("_auth"); auth != parsed.end()) {
        if (const std::string refused = instance.Accounts().HandleAuthRequest(*auth); !refused.empty()) {
            return Error(refused);
        }
        return {nlohmann::json{{"_auth", "OK"}}.dump(), true};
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
    // Checks the whole object before the first write, so {"a":"x","b":1} does not leave "a" set.
    // An empty object succeeds and changes nothing.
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
