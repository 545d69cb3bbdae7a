// A device's audio endpoints and their description, against the real reference driver in a system
// root of its own per test: the children of a running device, children lists that can not be
// used, and renaming endpoints read back through the registry store and the driver's own listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/devices/device_setup.h"
#include "platform/core/guid.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "service/naming/endpoint_names.h"
#include "tests/platform/devices/device_steps.h"
#include "tests/reference/driver/driver_fixture.h"
#include "tests/service/log/log_test_support.h"
#include "tests/support/run_process.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {
namespace {

using namespace std::chrono_literals;
using test::vaudiod::DriverTest;
using test::vaudiod::kFirstDevice;

// The tests install the driver package, create one device node and run the daemon, then call
// GetDeviceChildren or SetEndpointProperty and compare the outcome with the registry, the captured
// log and, for a rename, the driver's own listing. StartInstalledDevice has to come first, because
// the node and its endpoint records are its work. An endpoint id takes two forms: the registry
// names it with the kRecords prefix, the service functions take and return it without, and the
// helpers convert between them. Log lines collect in the fixture's appender_ from SetUp on, so
// checks on them cover the whole test so far.
constexpr const char* kRecords = "SWD\\MMDEVAPI\\";

class EndpointNamesTest : public DriverTest {
protected:
    // The reset drops whatever logger is still set up before appender_ is attached. The verb5
    // threshold lets the "Found ID" and "Found child" lines through, which the tests compare word
    // for word.
    void SetUp() override {
        DriverTest::SetUp();
        log::ResetLoggersForTesting();
        log::InitMainLogger(static_cast<int>(log::Severity::verb5), appender_);
    }
    // The loggers go first: the main logger writes into appender_, which is destroyed with the
    // fixture soon after this.
    void TearDown() override {
        log::ResetLoggersForTesting();
        DriverTest::TearDown();
    }

    // The driver package in the store and one node installed the way the device commands do it,
    // then the daemon runs its device. Returns the device's interface path.
    std::string StartInstalledDevice() {
        const auto inf = test::BuiltProgram("VirtualAudioQuorvane.inf");
        EXPECT_TRUE(platform::InstallDriverPackage(inf));
        // The root is new for each test, so the first node gets the first instance id. A failed
        // creation becomes an empty string and fails the comparison.
        EXPECT_EQ(test::CreateNode(inf).value_or(""), kFirstDevice);
        StartDaemon();
        // The daemon starts the device in its own time. The control socket is the sign that it
        // has, and callers read the device's endpoints right after this returns.
        EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(ControlSocket(kFirstDevice)); })) << Daemon().Log();
        // The node id with "#" for each backslash, between the "\\?\" prefix and the interface
        // class: ROOT\MEDIA\0000 becomes ROOT#MEDIA#0000.
        return "\\\\?\\ROOT#MEDIA#0000#{93418DE0-1974-4DB0-823F-6F2E6EE6B073}";
    }

    // The endpoint ids the node's children name, in their order.
    std::vector<std::string> PublishedEndpointIds() {
        std::vector<std::string> ids;
        for (const std::string& child : NodeChildren(kFirstDevice)) {
            EXPECT_TRUE(child.starts_with(kRecords)) << child;
            // Cuts the 13 characters of "SWD\MMDEVAPI\", leaving the bare "{...}.{...}" id that
            // SetEndpointProperty takes.
            ids.push_back(child.substr(std::string(kRecords).size()));
        }
        return ids;
    }

    // Full access, since the two helpers below write and delete through this key. A failed open is
    // recorded as a test failure but does not stop the test.
    static platform::RegistryKey OpenNode() {
        platform::RegistryKey node;
        EXPECT_EQ(platform::RegistryKey::Root(platform::RegistryHive::localMachine)
                      .Open(std::string("SYSTEM\\CurrentControlSet\\Enum\\") + kFirstDevice, platform::kKeyAllAccess,
                            node),
                  platform::kErrorSuccess);
        return node;
    }
    // The type is given apart from the data, so that a test can store "Children" as something
    // other than a string list.
    static void WriteChildren(std::uint32_t type, const std::vector<std::byte>& data) {
        EXPECT_EQ(OpenNode().SetValue("Children", type, data), platform::kErrorSuccess);
    }
    static void DeleteChildren() { EXPECT_EQ(OpenNode().DeleteValue("Children"), platform::kErrorSuccess); }

    // Matches the one severity exactly, not that severity and above, and keeps the order of
    // logging. The entries are never cleared between calls, so a test that checks several steps
    // has to compare counts.
    std::vector<std::string> Messages(log::Severity severity) const {
        std::vector<std::string> messages;
        for (const auto& entry : appender_.Entries()) {
            if (entry.severity == static_cast<int>(severity)) messages.push_back(entry.message);
        }
        return messages;
    }

    // Reads the value a rename is stored in. "(none)" stands for a missing value and equals none
    // of the names the tests expect.
    std::string Description(const std::string& endpointId) { return EnumString(kRecords + endpointId, "DeviceDesc").value_or("(none)"); }

    // `vdm-vaudiod list`, as a user reads it.
    std::string Listing() {
        // The argument list includes the program's own name. As a separate process it sees a
        // rename only if it was really stored, not just held in this test's memory.
        const test::ProcessResult listed = test::RunProcess(test::BuiltProgram("vdm-vaudiod"), {"vdm-vaudiod", "list"});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        return listed.out;
    }

    log::test::CapturingAppender appender_;
};

TEST_F(EndpointNamesTest, ARunningDeviceHasItsTwoEndpointsAsChildren) {
    const std::string interfacePath = StartInstalledDevice();
    const std::vector<std::string> published = PublishedEndpointIds();
    // Guards the indexing of published in the expected log lines below.
    ASSERT_EQ(published.size(), 2u);

    const std::vector<std::string> children = GetDeviceChildren(interfacePath, kVirtualDeviceInterfaceClass);

    EXPECT_EQ(children, published);
    // The third number of the id tells the direction: 0.0.0 is playback and 0.0.1 is recording, so
    // playback comes first.
    EXPECT_TRUE(children[0].starts_with("{0.0.0.00000000}.{")) << children[0];
    EXPECT_TRUE(children[1].starts_with("{0.0.1.00000000}.{")) << children[1];
    // The log names each child with its full record path, while the returned list holds the bare
    // ids.
    EXPECT_EQ(Messages(log::Severity::verb5),
              (std::vector<std::string>{"Found ID ROOT\\MEDIA\\0000 for " + interfacePath,
                                        " + Found child SWD\\MMDEVAPI\\" + published[0] + " for ROOT\\MEDIA\\0000",
                                        " + Found child SWD\\MMDEVAPI\\" + published[1] + " for ROOT\\MEDIA\\0000"}));
    EXPECT_TRUE(Messages(log::Severity::error).empty());
}

// Replaces the running device's "Children" value in five ways. A value of the wrong type is
// reported as an error; a missing, empty or overlong list gives no endpoints without one.
TEST_F(EndpointNamesTest, ChildrenThatCanNotBeUsedGiveNoEndpoints) {
    const std::string interfacePath = StartInstalledDevice();
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> errors;
    };
    const std::string notAList = "SetupDiGetDeviceProperty for PKEY_Device_Children did not return a string list";
    // Each string is 68 characters long and well formed, so only the length is in the way: 40
    // strings with their nulls and the closing null make 2761 characters.
    const std::vector<std::string> longList(40, "SWD\\MMDEVAPI\\{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}");
    const Case cases[] = {
        {"missing", [&] { DeleteChildren(); }, {}},
        {"an empty list", [&] { WriteChildren(platform::kRegMultiSz, platform::MultiTextValueData(std::span<const std::string>{})); }, {}},
        {"one string", [&] { WriteChildren(platform::kRegSz, platform::TextValueData("SWD\\MMDEVAPI\\x")); },
         {notAList}},
        {"a number", [&] { WriteChildren(platform::kRegDword, platform::DwordValueData(1)); }, {notAList}},
        {"a list longer than the buffer", [&] { WriteChildren(platform::kRegMultiSz, platform::MultiTextValueData(longList)); },
         {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        log::ResetLoggersForTesting();
        // Each case gets an appender of its own, so the lines of earlier cases do not count in its
        // exact comparison.
        log::test::CapturingAppender appender;
        log::InitMainLogger(static_cast<int>(log::Severity::verb5), appender);
        testCase.change();

        EXPECT_TRUE(GetDeviceChildren(interfacePath, kVirtualDeviceInterfaceClass).empty());

        std::vector<std::string> errors;
        std::vector<std::string> found;
        for (const auto& entry : appender.Entries()) {
            if (entry.severity == static_cast<int>(log::Severity::error)) errors.push_back(entry.message);
            if (entry.severity == static_cast<int>(log::Severity::verb5)) found.push_back(entry.message);
        }
        EXPECT_EQ(errors, testCase.errors);
        // The device itself was found each time; only its list was of no use.
        EXPECT_EQ(found, std::vector<std::string>{"Found ID ROOT\\MEDIA\\0000 for " + interfacePath});
    }
    // The last case's appender is out of scope by now, so the logger is pointed back at the
    // fixture's one.
    log::ResetLoggersForTesting();
    log::InitMainLogger(static_cast<int>(log::Severity::verb5), appender_);
    // The driver went on serving the device throughout.
    EXPECT_TRUE(std::filesystem::exists(ControlSocket(kFirstDevice)));
}

// Each case spoils one thing: an instance number nobody has, a class the device does not offer, a
// path with its middle part empty, and an empty path. The search then runs to the end of the
// devices, which shows as the "no more items" error.
TEST_F(EndpointNamesTest, DevicesThatAreNotThereGiveNoEndpoints) {
    StartInstalledDevice();
    struct Case {
        const char* interfacePath;
        platform::Guid interfaceClass;
    };
    const platform::Guid otherClass{0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
    const Case cases[] = {
        {"\\\\?\\ROOT#MEDIA#0007#{93418DE0-1974-4DB0-823F-6F2E6EE6B073}", kVirtualDeviceInterfaceClass},
        {"\\\\?\\ROOT#MEDIA#0000#{93418DE0-1974-4DB0-823F-6F2E6EE6B073}", otherClass},
        {"\\\\?\\ROOT##0000#{93418DE0-1974-4DB0-823F-6F2E6EE6B073}", kVirtualDeviceInterfaceClass},
        {"", kVirtualDeviceInterfaceClass},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.interfacePath);
        // appender_ keeps the lines of earlier cases, so each case is checked by the growth of the
        // list: exactly one more error.
        const std::size_t before = Messages(log::Severity::error).size();
        EXPECT_TRUE(GetDeviceChildren(testCase.interfacePath, testCase.interfaceClass).empty());
        const std::vector<std::string> errors = Messages(log::Severity::error);
        ASSERT_EQ(errors.size(), before + 1);
        EXPECT_EQ(errors.back(), "SetupDiEnumDeviceInfo failed: " + platform::SystemErrorText(platform::kErrorNoMoreItems));
    }
    EXPECT_TRUE(Messages(log::Severity::verb5).empty());
}

TEST_F(EndpointNamesTest, RenamesAnActiveEndpoint) {
    StartInstalledDevice();
    const std::vector<std::string> ids = PublishedEndpointIds();
    ASSERT_EQ(ids.size(), 2u);
    // Holds quotes and a two-byte UTF-8 character, so both the conversion to the registry's text
    // and the listing's quoting are exercised.
    const std::string name = "Studio \"A\" \xC3\xA9";

    ASSERT_TRUE(SetEndpointProperty(ids[1], kEndpointDescriptionProperty, name));

    // Stored as REG_SZ with its terminating null, the other endpoint untouched.
    platform::RegistryKey record;
    ASSERT_EQ(platform::RegistryKey::Root(platform::RegistryHive::localMachine)
                  .Open(std::string("SYSTEM\\CurrentControlSet\\Enum\\") + kRecords + ids[1], platform::kKeyRead, record),
              platform::kErrorSuccess);
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    // Accepts any value type, so that a wrong one shows up in the type check below instead of
    // failing the read.
    ASSERT_EQ(platform::ReadValue(record, "", "DeviceDesc", platform::kRrfRtAny, type, data), platform::kErrorSuccess);
    EXPECT_EQ(type, platform::kRegSz);
    EXPECT_EQ(data, platform::TextValueData(name));
    EXPECT_EQ(Description(ids[0]), "VDM Virtual Audio Device (playback)");

    const std::string listing = Listing();
    // The listing does not escape inner quotes: the line reads recording: "Studio "A" é". The
    // closing quote and blank in the searched text make sure the name ends there.
    EXPECT_NE(listing.find("  recording: \"" + name + "\" "), std::string::npos) << listing;
    EXPECT_NE(listing.find("  playback: \"VDM Virtual Audio Device (playback)\" "), std::string::npos) << listing;
    EXPECT_TRUE(Messages(log::Severity::error).empty());

    // A second rename replaces the first.
    ASSERT_TRUE(SetEndpointProperty(ids[1], kEndpointDescriptionProperty, "Booth"));
    EXPECT_EQ(Description(ids[1]), "Booth");
}

TEST_F(EndpointNamesTest, EndpointsThatAreNotActiveOrNotThereKeepTheirNames) {
    StartInstalledDevice();
    const std::vector<std::string> ids = PublishedEndpointIds();
    ASSERT_EQ(ids.size(), 2u);
    const std::string upperCaseId = platform::AsciiUppercase(ids[0]);
    // An id without any hex letters would come out unchanged, and the letter-case case below would
    // then rename a real endpoint.
    ASSERT_NE(upperCaseId, ids[0]);  // the ids carry lower-case hex digits

    struct Case {
        const char* what;
        std::string endpointId;
    };
    const Case cases[] = {
        {"unknown id", "{0.0.0.00000000}.{11111111-2222-3333-4444-555555555555}"},
        {"the id in another letter case", upperCaseId},
        {"empty id", ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        EXPECT_FALSE(SetEndpointProperty(testCase.endpointId, kEndpointDescriptionProperty, "Renamed"));
    }
    EXPECT_EQ(Description(ids[0]), "VDM Virtual Audio Device (playback)");

    // Present but not active: its record says so (state 0), and the name stays.
    SetNodeDword(kRecords + ids[0], "", "State", 0);
    EXPECT_FALSE(SetEndpointProperty(ids[0], kEndpointDescriptionProperty, "Renamed"));
    EXPECT_EQ(Description(ids[0]), "VDM Virtual Audio Device (playback)");

    // The driver stopped: both endpoints are there but not present.
    ASSERT_EQ(StopDaemon(), 0);
    // Confirms that the record has reached the not-present state before the rename is tried, so
    // the refusal is tested against that state. The ids were read while the driver still ran.
    ASSERT_EQ(EnumDword(kRecords + ids[1], "State"), 4u);
    EXPECT_FALSE(SetEndpointProperty(ids[1], kEndpointDescriptionProperty, "Renamed"));
    EXPECT_EQ(Description(ids[1]), "VDM Virtual Audio Device (recording)");
    // Covers all the refusals above: each is told by the return value alone, without an error
    // line.
    EXPECT_TRUE(Messages(log::Severity::error).empty());
}

}  // namespace
}  // namespace vdm::service
