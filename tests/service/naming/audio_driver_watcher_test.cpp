// The supervisor's endpoint-notification client and the endpoint naming where no device is: on
// Linux in a system root of its own, under wine against Wine's audio system (which may offer no
// endpoints, or no enumerator at all: then every call must fail cleanly with its log line).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/naming/audio_driver_watcher.h"
#include "service/naming/endpoint_names.h"
#include "tests/service/log/log_test_support.h"
#include "tools/plog/core/logger.h"
#ifndef _WIN32
#include "tests/reference/driver/driver_fixture.h"
#endif

namespace vdm::service {
namespace {

// Linux: a system root of its own with no driver running in it.
#ifdef _WIN32
using IsolatedTest = ::testing::Test;
#else
using IsolatedTest = test::vaudiod::DriverTest;
#endif

class NamingWithoutDeviceTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        log::ResetLoggersForTesting();
        log::InitMainLogger(static_cast<int>(log::Severity::debug), appender_);
    }
    void TearDown() override {
        log::ResetLoggersForTesting();
        IsolatedTest::TearDown();
    }

    std::vector<std::string> Messages(log::Severity severity) const {
        std::vector<std::string> messages;
        for (const auto& entry : appender_.Entries()) {
            if (entry.severity == static_cast<int>(severity)) messages.push_back(entry.message);
        }
        return messages;
    }

    log::test::CapturingAppender appender_;
};

// "<prefix><8 lower-case hex digits>" for one of the prefixes.
bool IsFailureLine(const std::string& line, const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes) {
        if (!line.starts_with(prefix)) continue;
        const std::string code = line.substr(prefix.size());
        return code.size() == 8 && code.find_first_not_of("0123456789abcdef") == std::string::npos;
    }
    return false;
}

TEST_F(NamingWithoutDeviceTest, TheWatcherRegistersAgainAndUnregistersOnce) {
    const std::vector<std::string> prefixes = {"Failed to CoInitializeEx: ", "Failed to create device enumerator: ",
                                               "Failed to register endpoint notification callback: ",
                                               "Failed to unregister endpoint notification callback"};
    {
        CAudioDriver_Watcher watcher;
        const bool first = watcher.Register();
#ifndef _WIN32
        EXPECT_TRUE(first);
#endif
        // A second registration replaces the first; the outcome does not change.
        EXPECT_EQ(watcher.Register(), first);
        watcher.Unregister();
        watcher.Unregister();
        if (first) {
            EXPECT_TRUE(Messages(log::Severity::warn).empty());
        } else {
            const std::vector<std::string> warnings = Messages(log::Severity::warn);
            ASSERT_FALSE(warnings.empty());
            for (const std::string& line : warnings) EXPECT_TRUE(IsFailureLine(line, prefixes)) << line;
        }
        EXPECT_TRUE(watcher.Register() == first);
        // The destructor unregisters what is still registered.
    }
    EXPECT_TRUE(Messages(log::Severity::error).empty());
}

TEST_F(NamingWithoutDeviceTest, AnEndpointThatDoesNotExistIsNotRenamed) {
    EXPECT_FALSE(SetEndpointProperty("{0.0.0.00000000}.{11111111-2222-3333-4444-555555555555}",
                                     kEndpointDescriptionProperty, "Studio"));
    EXPECT_FALSE(SetEndpointProperty("", kEndpointDescriptionProperty, "Studio"));
    // Nothing matched, so nothing was written and nothing is worth an error line; an endpoint of
    // the machine's own audio system may have refused to open its store for writing.
    for (const std::string& line : Messages(log::Severity::error)) EXPECT_EQ(line, "OpenPropertyStore failed");
}

TEST_F(NamingWithoutDeviceTest, ADeviceThatIsNotThereHasNoChildren) {
    const std::string interfacePath = "\\\\?\\ROOT#MEDIA#0917#{93418DE0-1974-4DB0-823F-6F2E6EE6B073}";
    EXPECT_TRUE(GetDeviceChildren(interfacePath, kVirtualDeviceInterfaceClass).empty());
    const std::vector<std::string> errors = Messages(log::Severity::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("SetupDiGetClassDevs failed: ") ||
                errors[0].starts_with("SetupDiEnumDeviceInfo failed: "))
        << errors[0];
    EXPECT_TRUE(Messages(log::Severity::verb5).empty());
}

}  // namespace
}  // namespace vdm::service
