#include "tests/platform/devices/device_fixture.h"

#include <fstream>
#include <system_error>

#include "platform/core/environment.h"
#include "tests/platform/registry/registry_fixture.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vdm::test {

using namespace platform;

#ifdef _WIN32
bool RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

void DeviceTest::SetUp() {
    const std::filesystem::path base = std::filesystem::temp_directory_path() / ("vdm-device-" + UniqueName());
    std::filesystem::create_directories(base);
    // Other users must reach into it (the tests of rights run as one).
    std::filesystem::permissions(base, std::filesystem::perms(0755));
    scratch_ = base / "scratch";
    std::filesystem::create_directories(scratch_);
    std::filesystem::permissions(scratch_, std::filesystem::perms(0755));
#ifndef _WIN32
    root_ = base / "root";
    std::filesystem::create_directories(root_);
    std::filesystem::permissions(root_, std::filesystem::perms(0755));
    ASSERT_TRUE(SetEnv("VDM_SYSROOT", root_.string()));
#endif
}

void DeviceTest::TearDown() {
#ifndef _WIN32
    UnsetEnv("VDM_SYSROOT");
#endif
    std::error_code ignored;
    std::filesystem::remove_all(scratch_.parent_path(), ignored);
}

std::filesystem::path DeviceTest::WritePackage(const std::string& folder, const std::string& infText,
                                               const std::vector<std::string>& files) const {
    const std::filesystem::path where = scratch_ / folder;
    std::filesystem::create_directories(where);
    std::filesystem::permissions(where, std::filesystem::perms(0755));
    const std::filesystem::path inf = where / "VirtualAudioQuorvane.inf";
    std::ofstream(inf, std::ios::binary) << infText;
    for (const std::string& file : files) std::ofstream(where / file, std::ios::binary) << file;
    return inf;
}

}  // namespace vdm::test
