// A device's configuration record: what a load reads, where a failed read stops it, the change
// flags against the previous load, and the administrator password that applies.
#include "service/config/config_instance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/system_root.h"
#include "service/config/processing_config.h"
#include "tests/service/config/config_store_fixture.h"
#include "tests/support/isolated_key_setting.h"
#include "tools/crypto/secret_cipher.h"

namespace vdm::service {
namespace {

using namespace platform;
using test::Dword;
using test::StoredValue;
using test::Text;

// The device that the tests below use as the one that exists; its values are written anew for each
// case.
constexpr const char* kDevice = "ROOT#MEDIA#0001";

// The loaded fields of a record as one comparable value. The defaults are also the reset state, so
// Loaded{} stands for a record that has read nothing.
struct Loaded {
    std::string name;
    std::string password;
    std::uint32_t httpPort = 0;
    std::uint32_t httpsPort = 0;
    bool operator==(const Loaded&) const = default;
};

// Takes the password as it is stored, not the one that EffectiveAdminPassword gives.
Loaded Of(const CConfigInstance& config) {
    return {config.Name, config.AdminPassword, config.HttpPort, config.HttpsPort};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Loaded. A failed comparison then shows {"Studio", "enc", 8080, 8443}.
void PrintTo(const Loaded& loaded, std::ostream* out) {
    *out << "{\"" << loaded.name << "\", \"" << loaded.password << "\", " << loaded.httpPort << ", " << loaded.httpsPort
         << "}";
}

class ConfigInstanceTest : public test::ConfigStoreTest {};

// A complete record. "Groups" is there to show that it has no part in the result: it has no field
// in Loaded, and a change to it raises no flag.
const std::vector<StoredValue> kFull = {Text("Name", u"Studio"), Text("AdminPassword", u"enc"),
                                        Text("Groups", u"Live"), Dword("HttpPort", 8080), Dword("HttpsPort", 8443)};

TEST_F(ConfigInstanceTest, LoadStopsAtTheFirstFailedReadAndReportsWhatChanged) {
    const StoredValue passwordAsNumber = Dword("AdminPassword", 5);
    // The values are read in the order Name, AdminPassword, HttpPort, HttpsPort, and a failed read
    // ends the load. What was read before it is kept, and the rest is reset and does not keep its
    // old value: with a full record before and no "Name" after, all four fields become empty and
    // three flags are raised. A missing password does not end the load, but one of the wrong type
    // does.
    const struct {
        std::string what;
        std::vector<StoredValue> before;  // the values of the first load (construction)
        std::vector<StoredValue> after;   // the values of the reload
        Loaded loaded;
        // The difference between the two loads. Both ports share one flag, so 8443 becoming 1
        // raises PortsChanged just as a new "HttpPort" does.
        ChangeFlags changes;
    } cases[] = {
        {"only \"Name\"", {}, {Text("Name", u"Studio")}, {"Studio", "", 0, 0}, ChangeFlags::NameChanged},
        {"no \"Name\": nothing else is read",
         kFull,
         {Text("AdminPassword", u"enc"), Dword("HttpPort", 8080), Dword("HttpsPort", 8443)},
         {"", "", 0, 0},
         ChangeFlags::NameChanged | ChangeFlags::AdminPasswordChanged | ChangeFlags::PortsChanged},
        {"\"AdminPassword\" as a number ends the reading",
         {},
         {Text("Name", u"Studio"), passwordAsNumber, Dword("HttpPort", 8080), Dword("HttpsPort", 8443)},
         {"Studio", "", 0, 0},
         ChangeFlags::NameChanged},
        {"\"AdminPassword\" is optional",
         {},
         {Text("Name", u"Studio"), Dword("HttpPort", 80), Dword("HttpsPort", 443)},
         {"Studio", "", 80, 443},
         ChangeFlags::NameChanged | ChangeFlags::PortsChanged},
        {"8080 without \"HttpsPort\", as before",
         {Text("Name", u"Studio"), Dword("HttpPort", 8080)},
         {Text("Name", u"Studio"), Dword("HttpPort", 8080)},
         {"Studio", "", 8080, 0},
         ChangeFlags::None},
        {"8080 without \"HttpsPort\", 80 before",
         {Text("Name", u"Studio"), Dword("HttpPort", 80)},
         {Text("Name", u"Studio"), Dword("HttpPort", 8080)},
         {"Studio", "", 8080, 0},
         ChangeFlags::PortsChanged},
        {"no \"HttpPort\": \"HttpsPort\" is not read",
         {},
         {Text("Name", u"Studio"), Dword("HttpsPort", 8443)},
         {"Studio", "", 0, 0},
         ChangeFlags::NameChanged},
        {"a port as text ends the reading",
         {},
         {Text("Name", u"Studio"), Text("HttpPort", u"8080"), Dword("HttpsPort", 8443)},
         {"Studio", "", 0, 0},
         ChangeFlags::NameChanged},
        {"only \"HttpsPort\" changes",
         kFull,
         {Text("Name", u"Studio"), Text("AdminPassword", u"enc"), Dword("HttpPort", 8080), Dword("HttpsPort", 1)},
         {"Studio", "enc", 8080, 1},
         ChangeFlags::PortsChanged},
        {"only \"Groups\" changes",
         kFull,
         {Text("Name", u"Studio"), Text("AdminPassword", u"enc"), Text("Groups", u"Other"), Dword("HttpPort", 8080),
          Dword("HttpsPort", 8443)},
         {"Studio", "enc", 8080, 8443},
         ChangeFlags::None},
        {"only \"AdminPassword\" changes",
         kFull,
         {Text("Name", u"Studio"), Text("AdminPassword", u"enc2"), Text("Groups", u"Live"), Dword("HttpPort", 8080),
          Dword("HttpsPort", 8443)},
         {"Studio", "enc2", 8080, 8443},
         ChangeFlags::AdminPasswordChanged},
        {"texts compare exactly",
         kFull,
         {Text("Name", u"studio"), Text("AdminPassword", u"enc "), Dword("HttpPort", 8080), Dword("HttpsPort", 8443)},
         {"studio", "enc ", 8080, 8443},
         ChangeFlags::NameChanged | ChangeFlags::AdminPasswordChanged},
        {"the same text stored without its null loses a character",
         {Text("Name", u"Studio")},
         {Text("Name", u"Studio", false)},
         {"Studi", "", 0, 0},
         ChangeFlags::NameChanged},
        {"an empty key", kFull, {}, {"", "", 0, 0},
         ChangeFlags::NameChanged | ChangeFlags::AdminPasswordChanged | ChangeFlags::PortsChanged},
    };
    CProcessingConfig processing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The list replaces what the device had; the case of the empty key depends on no old value
        // being left.
        WriteDevice(kDevice, c.before);
        CConfigInstance config(processing, kDevice);
        // The key counts as open even when it holds no values.
        EXPECT_TRUE(config.Key.IsOpen());

        WriteDevice(kDevice, c.after);
        EXPECT_EQ(config.Load(), c.changes);
        EXPECT_EQ(Of(config), c.loaded);
        // Flags compare with the previous load and not with the reset state, so repeating a load
        // is silent even when it stops early each time.
        EXPECT_EQ(config.Load(), ChangeFlags::None) << "a second load finds nothing new";
    }
}

TEST_F(ConfigInstanceTest, AKeyThatCannotBeOpenedGivesTheResetState) {
    CProcessingConfig processing;
    // Constructing a record for a device without a key is allowed and gives the reset state.
    CConfigInstance missing(processing, "ROOT#MEDIA#0404");
    EXPECT_EQ(Of(missing), Loaded{});
    EXPECT_FALSE(missing.Key.IsOpen());
    // Still no key: reset before and reset after, so nothing has changed.
    EXPECT_EQ(missing.Load(), ChangeFlags::None);

    // Once the key exists the next load opens it and keeps it open.
    WriteDevice("ROOT#MEDIA#0404", kFull);
    // Going from the reset state to a full record raises the three flags, because each compared
    // field changes.
    EXPECT_EQ(missing.Load(), ChangeFlags::NameChanged | ChangeFlags::AdminPasswordChanged | ChangeFlags::PortsChanged);
    EXPECT_EQ(Of(missing), (Loaded{"Studio", "enc", 8080, 8443}));
    EXPECT_TRUE(missing.Key.IsOpen());

    // A key that goes away while open: the load fails its first read and resets everything.
    ASSERT_EQ(Machine().DeleteTree(std::string(test::kInstancesPath) + "\\ROOT#MEDIA#0404"), kErrorSuccess);
    // The same three flags as on the way in: a caller sees a vanished device as a change of all
    // its values.
    EXPECT_EQ(missing.Load(), ChangeFlags::NameChanged | ChangeFlags::AdminPasswordChanged | ChangeFlags::PortsChanged);
    EXPECT_EQ(Of(missing), Loaded{});
}

TEST_F(ConfigInstanceTest, EffectiveAdminPasswordTakesTheDeviceValueElseTheGlobalOne) {
    // The key setting's own system root (Linux) holds the registry of this test too.
    test::IsolatedKeySetting keys;
    // Must come before the two Encrypt calls, which have to work with this key setting.
    keys.Install(test::TestKeySetting());
    std::filesystem::create_directories(CommonAppDataFolder());
    const std::string device = crypto::Encrypt("device secret").value();
    const std::string global = crypto::Encrypt("global secret").value();

    CProcessingConfig processing;
    // The device value wins whenever there is one, even if it cannot be decrypted: "plain" with a
    // good global value gives an empty password and not "global secret". An empty device value
    // counts as none, and then the global one applies.
    const struct {
        std::string what;
        std::string deviceValue;
        std::string globalValue;
        std::string password;
    } cases[] = {
        {"both", device, global, "device secret"},
        {"device only", device, "", "device secret"},
        {"global only", "", global, "global secret"},
        {"neither", "", "", ""},
        {"device value not encrypted", "plain", global, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies each char into one UTF-16 unit, which is right for ASCII text alone.
        const std::u16string deviceText(c.deviceValue.begin(), c.deviceValue.end());
        const std::u16string globalText(c.globalValue.begin(), c.globalValue.end());
        // "Name" has to be there, since without it the load would stop before it reaches the
        // password.
        WriteDevice(kDevice, {Text("Name", u"Studio"), Text("AdminPassword", deviceText)});
        WriteValues(MachineKey(test::kParametersPath), {Text("AdminPassword", globalText)});
        // The global value is held by the processing object, so it must be loaded again after each
        // write to the registry.
        processing.LoadGlobalParameters();

        const CConfigInstance config(processing, kDevice);
        // Loading does not decrypt. That happens when the effective password is asked for, so the
        // field can still be compared with the stored text.
        EXPECT_EQ(config.AdminPassword, c.deviceValue) << "kept as stored";
        EXPECT_EQ(config.EffectiveAdminPassword(), c.password);
    }

    // A changed global value applies once the supervisor has reloaded it.
    WriteDevice(kDevice, {Text("Name", u"Studio")});
    // This device has no password of its own, so the global one applies. The object still holds
    // the one loaded in the last case above.
    const CConfigInstance config(processing, kDevice);
    WriteValues(MachineKey(test::kParametersPath), {Text("AdminPassword", u"")});
    // The registry already has the empty text, but the processing object has not read it yet.
    EXPECT_EQ(config.EffectiveAdminPassword(), "global secret");
    ASSERT_TRUE(processing.ReloadGlobalParameters());
    // The record itself was not loaded again: it asks the processing object on each call, so the
    // new global value takes effect at once.
    EXPECT_EQ(config.EffectiveAdminPassword(), "");
}

}  // namespace
}  // namespace vdm::service
