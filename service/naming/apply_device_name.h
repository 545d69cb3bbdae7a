// Makes a device's name visible: the engine instance's processor name, the description of the
// device's audio endpoints, and the friendly names of its kernel-streaming pins.
#pragma once

#include <string>
#include <string_view>

#include "service/instance/engine_instance.h"

namespace vdm::service {

// Runs the three naming steps for the device of `interfacePath`. Only the engine's refusal to give
// a client (std::bad_alloc) leaves it; every other failure is reported and skipped.
void ApplyDeviceName(const std::string& interfacePath, const tolvix::CInstance& engine, std::string_view name);

}  // namespace vdm::service
