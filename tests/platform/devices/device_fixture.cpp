/*
 * Gives each device test fresh folders, a scratch one everywhere and a root outside Windows, made
 * in SetUp and dropped in TearDown. WritePackage writes into the scratch folder, so it works only
 * between the two.
 */
#include "tests/platform/devices/device_fixture.h"

#include <fstream>

namespace vdm::test {

void DeviceTest::SetUp() {
    // Both reachable by other users (the tests of rights run as one).
    scratch_.emplace("vdm-device-scratch");
#ifndef _WIN32
    root_.emplace("vdm-device");
#endif
}

void DeviceTest::TearDown() {
    root_.reset();
    scratch_.reset();
}

std::filesystem::path DeviceTest::WritePackage(const std::string& folder, const std::string& infText,
                                               const std::vector<std::string>& files) const {
    const std::filesystem::path where = scratch_->Folder(folder);
    const std::filesystem::path inf = where / "VirtualAudioQuorvane.inf";
    std::ofstream(inf, std::ios::binary) << infText;
    // Each file holds its own name as content. The temporary streams close at the end of their
    // statements, so the package is complete on return.
    for (const std::string& file : files) std::ofstream(where / file, std::ios::binary) << file;
    return inf;
}

}  // namespace vdm::test
