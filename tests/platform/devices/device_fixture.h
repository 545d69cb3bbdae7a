// A machine of its own for each device test: on Linux a fresh system root (VDM_SYSROOT) holding
// the driver store, the device tree and the interfaces, removed after the test, and a scratch
// folder to install packages from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/devices/device_setup.h"
#include "tests/platform/devices/device_steps.h"

namespace vdm::test {

#ifdef _WIN32
// Wine runs the calls without a configuration manager behind them: some fail where Windows answers.
bool RunningUnderWine();
#endif

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The test's system root (Linux); empty on Windows.
    const std::filesystem::path& Root() const { return root_; }
    // A folder for packages to install from, outside the system's folders.
    std::filesystem::path Scratch() const { return scratch_; }

    // Writes `infText` as <scratch>/<folder>/VirtualAudioQuorvane.inf, with each of `files` beside
    // it holding its own name; returns the INF's path.
    std::filesystem::path WritePackage(const std::string& folder, const std::string& infText,
                                       const std::vector<std::string>& files = {}) const;

private:
    std::filesystem::path root_;
    std::filesystem::path scratch_;
};

}  // namespace vdm::test
