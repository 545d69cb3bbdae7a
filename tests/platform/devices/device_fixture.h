// A machine of its own for each device test: on Linux a fresh system root (VDM_SYSROOT) holding
// the driver store, the device tree and the interfaces, removed after the test, and a scratch
// folder to install packages from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/device_setup.h"
#include "tests/platform/devices/device_steps.h"
#include "tests/support/running_under_wine.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/temporary_system_root.h"

namespace vdm::test {

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The test's system root (Linux); empty on Windows.
    std::filesystem::path Root() const { return root_ ? root_->Path() : std::filesystem::path(); }
    // A folder for packages to install from, outside the system's folders.
    std::filesystem::path Scratch() const { return scratch_->Path(); }

    // Writes `infText` as <scratch>/<folder>/VirtualAudioQuorvane.inf, with each of `files` beside
    // it holding its own name; returns the INF's path.
    std::filesystem::path WritePackage(const std::string& folder, const std::string& infText,
                                       const std::vector<std::string>& files = {}) const;

private:
    std::optional<TemporarySystemRoot> root_;  // Linux
    std::optional<TemporaryFolder> scratch_;
};

}  // namespace vdm::test
