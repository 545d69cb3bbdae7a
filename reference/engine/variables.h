// The instance's named variables as JSON values: what client requests and the web pages read and
// set. Read-only variables refuse a set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vdm::refengine {

class Instance;

// Every variable name, in a stable order.
const std::vector<std::string_view>& VariableNames();

// The value, or a discarded value for an unknown name.
nlohmann::json ReadVariable(const Instance& instance, std::string_view name);

// Empty on success, otherwise why the value was refused.
std::string WriteVariable(Instance& instance, std::string_view name, const nlohmann::json& value);

}  // namespace vdm::refengine
