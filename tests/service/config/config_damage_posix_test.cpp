// The configuration store over damaged value files of the Linux stand-in: every read of one logs
// an ERROR line naming the key and the value; a device's record keeps what it had loaded, and a
// damaged global value is not written over.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/system_error.h"
#include "service/config/config_instance.h"
#include "service/config/processing_config.h"
#include "service/config/registry.h"
#include "service/errors.h"
#include "tests/service/config/config_store_fixture.h"
#include "tests/service/secrets/secret_log_capture.h"
#include "tests/support/stored_value_file.h"

namespace vdm::service {
namespace {

using namespace platform;
using test::Dword;
using test::LogLine;
using test::Text;

// The device's subkey name. It uses # because a backslash would split it into several keys when it
// is appended to the path of the instances.
constexpr const char* kDamagedDevice = "ROOT#MEDIA#0002";

// The exact log line. The path is the full one below the hive, even when the key was opened in
// steps from a parent.
std::string DamagedLine(const std::string& name, const std::string& path) {
    return "Registry value \"" + name + "\" of \"" + path + "\" is damaged: it was not read and counts as unreadable";
}

// Changes the stored file directly, past the registry functions, so the value must have been
// written before. Writing it again replaces the damage.
void Damage(std::string_view keyPath, std::string_view name) {
    test::FlipLastBit(test::StoredValueFile(RegistryHive::localMachine, keyPath, name));
}

class ConfigDamageTest : public test::ConfigStoreTest {};

TEST_F(ConfigDamageTest, EveryReadOfADamagedValueThrowsAndLogsIt) {
    const std::string path = std::string(test::kParametersPath);
    // One text and one number, so each reader below meets the type it expects and the damage is
    // the one reason left for the error.
    WriteValues(MachineKey(path), {Text("Text", u"abc"), Dword("Number", 7)});
    const CRegistry product = CRegistry::CreateSubKey(Machine(), "SOFTWARE\\TOLVIX\\QUORVANE.CL.drv");
    // Opened while the values are still intact: the errors must come from the reads and not from
    // opening the key.
    const CRegistry helper = CRegistry::OpenSubKey(product, "parameters", kKeyRead);
    Damage(path, "Text");
    Damage(path, "Number");

    // The readers differ in their message but share the error code, so a caller can recognise
    // damage by the code alone.
    const struct {
        std::string what;
        std::function<void()> read;
        std::string name;
        std::string message;
    } cases[] = {
        {"ReadString", [&] { helper.ReadString("Text"); }, "Text", "Cannot read string from registry"},
        {"HasString", [&] { static_cast<void>(helper.HasString("Text")); }, "Text", "Cannot found string from registry"},
        {"ReadDword", [&] { helper.ReadDword("Number"); }, "Number", "Cannot read DWORD from registry."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, gone at the end of the round, so a line of one reader is
        // not counted for the next.
        const test::CapturedMainLog log;
        try {
            c.read();
            // Reports the missing exception without throwing, so it does not end up in the handler
            // below.
            ADD_FAILURE() << "no error thrown";
        } catch (const RegistryError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error.Code(), kErrorRegistryCorrupt);
        }
        // The whole list is compared: one read must give exactly one line.
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{log::Severity::error, DamagedLine(c.name, path)}}));
    }
    // A missing value is no damage: no line.
    const test::CapturedMainLog log;
    // A missing value is answered with false and a damaged one with an exception, so the two
    // cannot be confused.
    EXPECT_FALSE(helper.HasString("Missing"));
    EXPECT_EQ(log.Lines(), std::vector<LogLine>{});
}

// Damage is no missing value: the record keeps what it had, the administrator password above all
// (a reset one would leave the device's engine open to anyone).
TEST_F(ConfigDamageTest, ADeviceRecordKeepsWhatItHadWhenAValueIsDamaged) {
    const std::string keyPath = std::string(test::kInstancesPath) + "\\" + kDamagedDevice;
    CProcessingConfig processing;
    // Each round writes all four values afresh, which removes the damage of the round before, and
    // then damages one of them.
    for (const char* damaged : {"Name", "AdminPassword", "HttpPort", "HttpsPort"}) {
        SCOPED_TRACE(damaged);
        WriteDevice(kDamagedDevice, {Text("Name", u"Studio"), Text("AdminPassword", u"enc"), Dword("HttpPort", 8080),
                              Dword("HttpsPort", 8443)});
        // The constructor does the first load, so the record is filled before the damage is done.
        CConfigInstance config(processing, kDamagedDevice);
        // Stops here if the first load failed, because keeping values would then prove nothing.
        ASSERT_EQ(config.AdminPassword, "enc");

        Damage(keyPath, damaged);
        const test::CapturedMainLog log;
        // No flag may be raised, since the fields end as they were. A value that is missing
        // instead falls back to its reset state and does count as a change.
        EXPECT_EQ(config.Load(), ChangeFlags::None);
        EXPECT_EQ(config.Name, "Studio");
        EXPECT_EQ(config.AdminPassword, "enc");
        EXPECT_EQ(config.HttpPort, 8080u);
        EXPECT_EQ(config.HttpsPort, 8443u);
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{log::Severity::error, DamagedLine(damaged, keyPath)}}));
    }
}

TEST_F(ConfigDamageTest, ADamagedGlobalValueIsNotWrittenOver) {
    const std::string path = std::string(test::kParametersPath);
    WriteValues(MachineKey(path),
                {Text("SSLCertificate", u"c.pem"), Text("SSLPrivate", u"k.pem"), Text("AdminPassword", u"secret")});
    Damage(path, "AdminPassword");
    // Taken after the damage and before the load: a load that wrote anything back would make the
    // bytes differ.
    const auto damagedBytes = test::ValueFileBytes(test::StoredValueFile(RegistryHive::localMachine, path, "AdminPassword"));

    const test::CapturedMainLog log;
    CProcessingConfig processing;
    processing.LoadGlobalParameters();
    // The damage stays with its own value; the certificate beside it is still loaded.
    EXPECT_EQ(processing.SSLCertificate(), "c.pem");
    // An unreadable password looks like an unset one here. The log line is what tells the two
    // apart.
    EXPECT_EQ(processing.AdminPassword(), "");
    EXPECT_EQ(test::ValueFileBytes(test::StoredValueFile(RegistryHive::localMachine, path, "AdminPassword")),
              damagedBytes);
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{log::Severity::error, DamagedLine("AdminPassword", path)}}));
}

}  // namespace
}  // namespace vdm::service
