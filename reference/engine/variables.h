// The instance's variables: one tree of named values that the web pages ("wscloud") and the
// client requests (ProcessJson) read and set.
//
//   processorname                      text, settable
//   settings.general.operate           bool, settable (false: full bypass)
//   settings.general.preset            text, settable (switches the preset)
//   presetinfo.name                    text, settable (the same switch)
//   presetinfo.list                    array of preset names
//   vu.in.standby                      bool: the input is below the AGC's gate
//   vu.in.vu.{pk,hold,vu}              input peak, peak hold, VU in dBFS (-100 for silence)
//   vu.out.vu.{pk,hold,vu}             the same for the output
//   agc.gain                           the AGC's gain in dB
//   latency                            frames
//
// Client requests also know short names at the top: "preset", "operate", "presets", "input",
// "output" and "standby" stand for the values above.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vdm::refengine {

class Instance;

// Which names the top of the tree accepts.
enum class VariableNames {
    Tree,            // the tree only
    WithShortNames,  // the tree and the short names of client requests
};

// Every leaf, as its dotted path, in a stable order.
const std::vector<std::string>& VariablePaths();

// True when `name` is a top-level name (or, with short names, a short name).
bool IsVariableName(std::string_view name, VariableNames names = VariableNames::Tree);

// The values the `wanted` tree names, in the same shape. Unknown names are left out. At a branch,
// null, a value that is not an object and an empty object all mean every variable under it.
nlohmann::json ReadVariables(const Instance& instance, const nlohmann::json& wanted,
                             VariableNames names = VariableNames::Tree);

// Sets every leaf of the `values` tree, or nothing: empty on success, otherwise why the request
// was refused (an unknown or read-only name, a wrong value, a branch without an object).
std::string WriteVariables(Instance& instance, const nlohmann::json& values, VariableNames names = VariableNames::Tree);

}  // namespace vdm::refengine
