/*
 * Lists a key's subkeys and values by asking for index 0, 1, 2 and so on until a call returns
 * something other than success. An error therefore ends a list just as its natural end does.
 */
#include "tests/support/registry_listing.h"

#include <cstdint>

#include "platform/core/system_error.h"

namespace vdm::test {

using namespace platform;

std::vector<std::string> SubKeyNames(const RegistryKey& key) {
    std::vector<std::string> names;
    // One buffer serves each call; push_back copies it.
    std::string name;
    for (std::uint32_t index = 0; key.EnumKey(index, 300, name) == kErrorSuccess; ++index) names.push_back(name);
    return names;
}

std::vector<std::string> ValueNames(const RegistryKey& key) {
    std::vector<std::string> names;
    std::string name;
    for (std::uint32_t index = 0;
         key.EnumValue(index, static_cast<std::uint32_t>(kMaxValueNameLength + 1), name, nullptr, nullptr, nullptr) ==
         kErrorSuccess;
         ++index) {
        names.push_back(name);
    }
    return names;
}

}  // namespace vdm::test
