#include "reference/engine/variables.h"

#include <array>

#include "reference/engine/instance.h"
#include "reference/engine/presets.h"

namespace vdm::refengine {
namespace {

using Reader = nlohmann::json (*)(const Instance&);
using Writer = std::string (*)(Instance&, const nlohmann::json&);

struct Variable {
    std::string_view name;
    Reader read;
    Writer write;  // null: read-only
};

nlohmann::json MeterJson(const MeterReading& reading) {
    return {{"peak", reading.peakDb}, {"peakhold", reading.peakHoldDb}, {"vu", reading.vuDb}};
}

const std::array<Variable, 8> kVariables{{
    {"processorname", [](const Instance& i) { return nlohmann::json(i.ProcessorName()); },
     [](Instance& i, const nlohmann::json& v) -> std::string {
         if (!v.is_string()) {
             return "processorname must be a text";
         }
         i.SetProcessorName(v.get<std::string>());
         return {};
     }},
    {"preset", [](const Instance& i) { return nlohmann::json(i.PresetName()); },
     [](Instance& i, const nlohmann::json& v) -> std::string {
         if (!v.is_string() || !i.SelectPreset(v.get<std::string>())) {
             return "unknown preset";
         }
         return {};
     }},
    {"presets",
     [](const Instance&) {
         nlohmann::json names = nlohmann::json::array();
         for (const Preset& preset : Presets()) {
             names.push_back(preset.name);
         }
         return names;
     },
     nullptr},
    {"operate", [](const Instance& i) { return nlohmann::json(i.Operate()); },
     [](Instance& i, const nlohmann::json& v) -> std::string {
         if (!v.is_boolean()) {
             return "operate must be true or false";
         }
         i.SetOperate(v.get<bool>());
         return {};
     }},
    {"input", [](const Instance& i) { return MeterJson(i.Meters().input); }, nullptr},
    {"output", [](const Instance& i) { return MeterJson(i.Meters().output); }, nullptr},
    {"standby", [](const Instance& i) { return nlohmann::json(i.Meters().standby); }, nullptr},
    {"latency", [](const Instance& i) { return nlohmann::json(i.EstimatedDelay()); }, nullptr},
}};

const Variable* Find(std::string_view name) {
    for (const Variable& variable : kVariables) {
        if (variable.name == name) {
            return &variable;
        }
    }
    return nullptr;
}

}  // namespace

const std::vector<std::string_view>& VariableNames() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> result;
        for (const Variable& variable : kVariables) {
            result.push_back(variable.name);
        }
        return result;
    }();
    return names;
}

nlohmann::json ReadVariable(const Instance& instance, std::string_view name) {
    const Variable* variable = Find(name);
    return variable == nullptr ? nlohmann::json(nlohmann::json::value_t::discarded) : variable->read(instance);
}

std::string WriteVariable(Instance& instance, std::string_view name, const nlohmann::json& value) {
    const Variable* variable = Find(name);
    if (variable == nullptr) {
        return "unknown variable " + std::string(name);
    }
    if (variable->write == nullptr) {
        return std::string(name) + " is read-only";
    }
    return variable->write(instance, value);
}

}  // namespace vdm::refengine
