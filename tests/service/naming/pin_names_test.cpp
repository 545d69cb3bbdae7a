// The six "FriendlyName" values of a device's pins in the three interface keys.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/text.h"
#include "service/naming/pin_names.h"
#include "tests/service/config/config_store_fixture.h"

namespace vdm::service {
namespace {

using test::ConfigStoreTest;

// Calls SetPinNames for one device path and reads the stored "FriendlyName" values back as raw
// bytes, so type, encoding and terminating null are all checked. The values lie below the
// machine's DeviceClasses key, under the class GUID, the device's "##?#" key with the same GUID
// again, the pin and "Device Parameters". Both tests use the same device, and TearDown removes its
// keys so that neither sees the other's names.
constexpr const char* kInterfacePath = "\\\\?\\ROOT#MEDIA#0003#{93418DE0-1974-4DB0-823F-6F2E6EE6B073}";
constexpr const char* kClasses = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\";

class PinNamesTest : public ConfigStoreTest {
protected:
    void TearDown() override {
        // Under wine the machine keys are the real ones: leave nothing behind.
        const platform::RegistryKey machine = Machine();
        for (const char* guid : {"{6994ad04-93ef-11d0-a3cc-00a0c9223196}", "{65e8773d-8f56-11d0-a3b9-00a0c9223196}",
                                 "{65E8773E-8F56-11D0-A3B9-00A0C9223196}"}) {
            // The result is dropped because a test that failed early may not have created every
            // key. The whole device key goes, with its pins below it.
            static_cast<void>(machine.DeleteTree(std::string(kClasses) + guid + "\\##?#ROOT#MEDIA#0003#" + guid));
        }
        ConfigStoreTest::TearDown();
    }
};

// The wave pins get the name as it is, the topology pins get it with " mixer" added.
TEST_F(PinNamesTest, WritesEachPinWithItsTerminatingNull) {
    // The name goes in as UTF-8 and is expected back as UTF-16: the bytes C3 A9 become the single
    // unit 00E9.
    SetPinNames(kInterfacePath, "Studio \xC3\xA9");
    struct Row {
        const char* guid;
        const char* pin;
        std::u16string expected;
    };
    const Row rows[] = {
        {"{6994ad04-93ef-11d0-a3cc-00a0c9223196}", "#WaveCapture", u"Studio \u00e9"},
        {"{6994ad04-93ef-11d0-a3cc-00a0c9223196}", "#WaveRender", u"Studio \u00e9"},
        {"{6994ad04-93ef-11d0-a3cc-00a0c9223196}", "#TopologyCapture", u"Studio \u00e9 mixer"},
        {"{6994ad04-93ef-11d0-a3cc-00a0c9223196}", "#TopologyRender", u"Studio \u00e9 mixer"},
        {"{65e8773d-8f56-11d0-a3b9-00a0c9223196}", "#WaveCapture", u"Studio \u00e9"},
        {"{65E8773E-8F56-11D0-A3B9-00A0C9223196}", "#WaveRender", u"Studio \u00e9"},
    };
    for (const Row& row : rows) {
        // The GUID appears twice in the path, once as the class key and once at the end of the
        // device's key.
        const std::string path = std::string(kClasses) + row.guid + "\\##?#ROOT#MEDIA#0003#" + row.guid + "\\" +
                                 row.pin + "\\Device Parameters";
        ASSERT_TRUE(MachineKeyExists(path)) << path;
        const auto stored = test::ReadStored(MachineKey(path), "FriendlyName");
        ASSERT_TRUE(stored) << path;
        EXPECT_EQ(stored->type, platform::kRegSz);
        EXPECT_EQ(stored->data, test::Utf16Bytes(row.expected, true)) << path;
    }
    // The render key holds only its wave-capture pin, the capture key only its wave-render pin.
    EXPECT_FALSE(MachineKeyExists(std::string(kClasses) +
                                  "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\##?#ROOT#MEDIA#0003#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\#WaveRender"));
}

// The second name is shorter on purpose: "New mixer" with its null is 10 units (20 bytes), against
// 15 units for "Old name mixer", so a leftover tail would fail the byte comparison.
TEST_F(PinNamesTest, ARenameOverwritesTheOldNames) {
    SetPinNames(kInterfacePath, "Old name");
    SetPinNames(kInterfacePath, "New");
    const std::string path = std::string(kClasses) +
                             "{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\##?#ROOT#MEDIA#0003#{6994ad04-93ef-11d0-a3cc-00a0c9223196}"
                             "\\#TopologyRender\\Device Parameters";
    const auto stored = test::ReadStored(MachineKey(path), "FriendlyName");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data, test::Utf16Bytes(u"New mixer", true));
}

}  // namespace
}  // namespace vdm::service
