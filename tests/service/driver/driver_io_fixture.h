// The service's driver I/O against the real reference driver: vdm-vaudiod runs in a system root of
// the test's own, and the service's log lines land in an appender the test reads.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/devices/control_file.h"
#include "platform/core/guid.h"
#include "platform/core/system_error.h"
#include "tests/reference/driver/driver_fixture.h"
#include "tests/service/log/log_test_support.h"
#include "tools/plog/core/logger.h"

namespace vdm::test {

inline constexpr std::uint32_t kChunkFrames = 480;  // the reference engine's chunk
inline constexpr std::uint32_t kChunkBytes = kChunkFrames * 4;

class DriverIoTest : public vaudiod::DriverTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the reference driver runs as root (the device tree is HKLM's)";
        DriverTest::SetUp();
        log::ResetLoggersForTesting();
        log::InitMainLogger(static_cast<int>(log::Severity::info), log_);
        log::InitLogger(log::kAsyncLogger, static_cast<int>(log::Severity::info), log_);
    }
    void TearDown() override {
        log::ResetLoggersForTesting();
        DriverTest::TearDown();
    }

    static platform::Guid InterfaceClass() { return *platform::ParseGuid(vaudiod::kInterfaceClassText); }

    // The symbolic link the driver publishes for a node, as the configuration manager gives it.
    static std::string Link(std::string instanceId) {
        std::replace(instanceId.begin(), instanceId.end(), '\\', '#');
        return "\\\\?\\" + instanceId + "#" + vaudiod::kInterfaceClassText;
    }

    // Opens the device's control file as the instance thread does; a handle closed just before is
    // let go by the driver a moment later, so a sharing violation is tried again for a while.
    static std::unique_ptr<platform::ControlFile> OpenControlFile(const std::string& instanceId) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            auto file = platform::ControlFile::Open(Link(instanceId) + "\\Control");
            if (file) return std::move(*file);
            if (file.error() != platform::kErrorSharingViolation || std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "cannot open the control file of " << instanceId << ": " << file.error();
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    bool Logged(const std::string& message) const {
        const auto messages = log_.Messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    log::test::CapturingAppender log_;
};

}  // namespace vdm::test
