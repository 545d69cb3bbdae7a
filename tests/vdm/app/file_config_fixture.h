// A user settings folder of the test's own: on Linux a fresh system root (the user's settings
// live under it) and no invoking user; under wine the prefix's roaming folder with a product name
// of the test's own, removed at the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/core/system_root.h"
#include "tests/support/environment_scope.h"
#include "tests/support/file_text.h"
#include "tests/support/temporary_system_root.h"
#include "tests/support/unique_name.h"
#include "vdm/app/file_config.h"

namespace vdm::app::test {

class FileConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(environment_.Set("PKEXEC_UID", std::nullopt));
        ASSERT_TRUE(environment_.Set("SUDO_UID", std::nullopt));
        root_.emplace();
        product_ = "vdm-test-" + vdm::test::UniqueName();
        folder_ = platform::UserConfigFolder() / "TOLVIX" / product_;
    }
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
        root_.reset();
    }

    std::filesystem::path JsonFile() const { return folder_ / (product_ + ".json"); }
    std::filesystem::path IniFile() const { return folder_ / (product_ + ".ini"); }
    static void Write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::string Read(const std::filesystem::path& file) { return vdm::test::FileText(file); }

    vdm::test::EnvironmentScope environment_;
    std::optional<vdm::test::TemporarySystemRoot> root_;
    std::string product_;
    std::filesystem::path folder_;
};

}  // namespace vdm::app::test
