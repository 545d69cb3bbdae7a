#include "tests/platform/registry/registry_fixture.h"

#include <cstdint>

#include "platform/core/system_error.h"

namespace vdm::test {

using namespace platform;

void RegistryTest::SetUp() {
#ifndef _WIN32
    // Other users reach into it (the tests of access rights run as one).
    root_.emplace("vdm-registry");
#endif
    keyPath_ = "Software\\VdmTests\\" + UniqueName();
    ASSERT_EQ(RegistryKey::Root(RegistryHive::currentUser).Create(keyPath_, kKeyAllAccess, key_), kErrorSuccess);
}

void RegistryTest::TearDown() {
    // Clean-up: a test's own checks have spoken already.
    key_.Close().ignore();
    if (!keyPath_.empty()) {
        const RegistryKey root = RegistryKey::Root(RegistryHive::currentUser);
        root.DeleteTree(keyPath_).ignore();
        root.DeleteSubKey("Software\\VdmTests").ignore();  // fails while other runs use it: fine
    }
    root_.reset();
}

std::vector<std::byte> QueryAll(const RegistryKey& key, std::string_view name, std::uint32_t& type,
                                SystemError& status) {
    std::uint32_t size = 0;
    status = key.QueryValue(name, &type, nullptr, &size);
    if (status != kErrorSuccess) return {};
    std::vector<std::byte> data(size + 1);
    status = key.QueryValue(name, &type, data.data(), &size);
    data.resize(size);
    return data;
}

}  // namespace vdm::test
