// What a registry key holds, listed for tests that check what code created or left behind.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace vdm::test {

// Every subkey / value name, in enumeration order.
std::vector<std::string> SubKeyNames(const platform::RegistryKey& key);
std::vector<std::string> ValueNames(const platform::RegistryKey& key);

}  // namespace vdm::test
