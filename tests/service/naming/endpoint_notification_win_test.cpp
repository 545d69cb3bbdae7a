// The Windows side of the endpoint naming under wine: the notification client's COM object called
// through its interface, and the COM apartment a thread can not enter once it chose another one.
#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>

#include <mmdeviceapi.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/devices/audio_endpoints.h"
#include "platform/devices/endpoint_notification.h"
#include "service/naming/audio_driver_watcher.h"
#include "service/naming/endpoint_names.h"
#include "tests/service/log/log_test_support.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {
namespace {

// RPC_E_CHANGED_MODE: the thread is in the multithreaded apartment already.
constexpr std::uint32_t kChangedMode = 0x80010106;

TEST(EndpointNotificationClientTest, AnswersItsTwoInterfacesAndCountsReferences) {
    platform::EndpointNotificationClient holder;
    auto* client = static_cast<IMMNotificationClient*>(holder.ClientForTesting());
    ASSERT_NE(client, nullptr);

    struct Case {
        const char* what;
        IID interfaceId;
        HRESULT expected;
    };
    const Case cases[] = {
        {"IUnknown", __uuidof(IUnknown), S_OK},
        {"IMMNotificationClient", __uuidof(IMMNotificationClient), S_OK},
        {"IMMDevice", __uuidof(IMMDevice), E_NOINTERFACE},
        {"IMMDeviceEnumerator", __uuidof(IMMDeviceEnumerator), E_NOINTERFACE},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        void* answered = reinterpret_cast<void*>(1);
        EXPECT_EQ(client->QueryInterface(testCase.interfaceId, &answered), testCase.expected);
        if (testCase.expected == S_OK) {
            EXPECT_EQ(answered, static_cast<void*>(client));
            // The answer holds a reference of its own: the holder's one stays.
            EXPECT_EQ(client->Release(), 1u);
        } else {
            EXPECT_EQ(answered, nullptr);
        }
    }
    EXPECT_EQ(client->AddRef(), 2u);
    EXPECT_EQ(client->Release(), 1u);

    // Every notification is taken and ignored.
    PROPERTYKEY key{};
    EXPECT_EQ(client->OnDeviceStateChanged(L"{0.0.0.00000000}.{x}", DEVICE_STATE_ACTIVE), S_OK);
    EXPECT_EQ(client->OnDeviceAdded(L"{0.0.0.00000000}.{x}"), S_OK);
    EXPECT_EQ(client->OnDeviceRemoved(L"{0.0.0.00000000}.{x}"), S_OK);
    EXPECT_EQ(client->OnDefaultDeviceChanged(eRender, eConsole, L"{0.0.0.00000000}.{x}"), S_OK);
    EXPECT_EQ(client->OnPropertyValueChanged(L"{0.0.0.00000000}.{x}", key), S_OK);
}

TEST(EndpointNotificationClientTest, CallsWithoutAnEnumeratorFail) {
    platform::EndpointNotificationClient holder;
    EXPECT_FALSE(holder.HasEnumerator());
    EXPECT_EQ(holder.RegisterWithEnumerator().error(), platform::kHResultInvalidPointer);
    EXPECT_EQ(holder.UnregisterFromEnumerator().error(), platform::kHResultInvalidPointer);
}

TEST(ComApartmentTest, AThreadEntersAgainButNotFromTheOtherApartment) {
    std::thread([] {
        {
            auto first = platform::ComApartment::Enter();
            ASSERT_TRUE(first);
            // Already in it: S_FALSE, which counts and is balanced too.
            auto second = platform::ComApartment::Enter();
            EXPECT_TRUE(second);
        }
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        const auto refused = platform::ComApartment::Enter();
        ASSERT_FALSE(refused);
        EXPECT_EQ(static_cast<std::uint32_t>(refused.error()), kChangedMode);
        CoUninitialize();
    }).join();
}

// On a thread of the multithreaded apartment both naming calls fail at their first step: the
// endpoint rename without a message, the watcher with its warning.
TEST(ComApartmentTest, NamingOnAThreadOfTheOtherApartmentFailsCleanly) {
    log::ResetLoggersForTesting();
    log::test::CapturingAppender appender;
    log::InitMainLogger(static_cast<int>(log::Severity::debug), appender);
    std::thread([] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        EXPECT_FALSE(SetEndpointProperty("{0.0.0.00000000}.{x}", kEndpointDescriptionProperty, "Studio"));
        {
            CAudioDriver_Watcher watcher;
            EXPECT_FALSE(watcher.Register());
        }
        CoUninitialize();
    }).join();
    log::ResetLoggersForTesting();
    std::vector<std::string> messages;
    for (const auto& entry : appender.Entries()) messages.push_back(entry.message);
    EXPECT_EQ(messages, std::vector<std::string>{"Failed to CoInitializeEx: 80010106"});
}

}  // namespace
}  // namespace vdm::service
