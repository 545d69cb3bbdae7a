// The supervisor's configuration side: what its construction creates, the global parameters at
// start and on reload, and the devices' shared configuration records.
#include "service/config/processing_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/system_error.h"
#include "platform/core/system_root.h"
#include "service/errors.h"
#include "tests/service/config/config_store_fixture.h"

namespace vdm::service {
namespace {

using namespace platform;
using test::Dword;
using test::StoredValue;
using test::Text;

namespace fs = std::filesystem;

class ProcessingConfigTest : public test::ConfigStoreTest {
protected:
    static fs::path MakerFolder() { return CommonAppDataFolder() / "TOLVIX"; }
    static fs::path StorageFolder() { return MakerFolder() / "QUORVANE.CL.drv"; }

    // The stored type and bytes of a global value; nothing when it is missing.
    static std::optional<StoredValue> Global(std::string_view name) {
        // MachineKey creates a missing key, so a call to this leaves "parameters" in place; a test
        // of the key's absence has to use MachineKeyExists first.
        return test::ReadStored(MachineKey(test::kParametersPath), name);
    }
    static void SetGlobals(const std::vector<StoredValue>& values) {
        WriteValues(MachineKey(test::kParametersPath), values);
    }
    static std::vector<std::string> GlobalTexts(const CProcessingConfig& processing) {
        // The Locked accessors are used with this lock held by the caller. Taking it once for all
        // three texts means that no reload can change one between two reads.
        const std::lock_guard<std::mutex> lock(processing.GlobalsLock());
        return {processing.SSLCertificateLocked(), processing.SSLPrivateLocked(), processing.AdminPasswordLocked()};
    }
};

TEST_F(ProcessingConfigTest, ConstructionCreatesTheStorageRootAndTheKeyChain) {
    // Without this, leftovers of an earlier run could pass for the work of the constructor.
    ASSERT_FALSE(fs::exists(MakerFolder()));
    const CProcessingConfig processing;

    EXPECT_TRUE(fs::is_directory(StorageFolder()));
    EXPECT_EQ(processing.StoragePath(), StorageFolder());
    EXPECT_EQ(processing.ProductKeyName(), "QUORVANE.CL.drv");
    // These checks must come before the MachineKey calls below, which would create a missing key
    // themselves and hide the failure.
    for (const std::string_view path : {test::kInstancesPath, test::kParametersPath}) {
        EXPECT_TRUE(MachineKeyExists(path)) << path;
    }
    EXPECT_EQ(test::SubKeyNames(MachineKey(test::kMakerPath)), std::vector<std::string>{"QUORVANE.CL.drv"});
    EXPECT_EQ(test::ValueNames(MachineKey(test::kParametersPath)), std::vector<std::string>{})
        << "construction writes no value";
    // The constructor does not read the globals either; they stay empty until
    // LoadGlobalParameters.
    EXPECT_EQ(GlobalTexts(processing), (std::vector<std::string>{"", "", ""}));

    // Both keys are usable: reading and writing below them.
    EXPECT_NO_THROW(CRegistry::CreateSubKey(processing.InstancesKey(), "ROOT#MEDIA#0001"));
    EXPECT_NO_THROW(processing.ParametersKey().WriteString("probe", "x"));
}

// A system root nothing has used yet, as a user makes one to try the service: construction creates
// the storage root all the same.
TEST_F(ProcessingConfigTest, ConstructionWorksInABrandNewSystemRoot) {
    const test::TemporarySystemRoot fresh("vdm-fresh-root");
    ASSERT_TRUE(fs::is_empty(fresh.Path()));
    // An optional lets the construction run inside the assertion and still leaves the object for
    // the checks after it.
    std::optional<CProcessingConfig> processing;
    ASSERT_NO_THROW(processing.emplace());
    EXPECT_TRUE(fs::is_directory(StorageFolder()));
    EXPECT_EQ(processing->StoragePath(), StorageFolder());
}

// Constructing over an existing installation, as on each later start, must leave the device's
// folder, its key and the global values untouched.
TEST_F(ProcessingConfigTest, ConstructionKeepsWhatExistsAlready) {
    fs::create_directories(StorageFolder() / "ROOT#MEDIA#0001");
    std::ofstream(StorageFolder() / "ROOT#MEDIA#0001" / "state.json") << "{}";
    const RegistryKey device = test::ConfigStoreTest::WriteDevice("ROOT#MEDIA#0001", {Text("Name", u"Studio")});
    SetGlobals({Text("SSLCertificate", u"cert.pem")});

    const CProcessingConfig processing;
    EXPECT_TRUE(fs::exists(StorageFolder() / "ROOT#MEDIA#0001" / "state.json"));
    EXPECT_EQ(CRegistry::OpenSubKey(processing.InstancesKey(), "ROOT#MEDIA#0001", 0x20019).ReadString("Name"),
              "Studio");
    EXPECT_EQ(processing.ParametersKey().ReadString("SSLCertificate"), "cert.pem");
}

#ifndef _WIN32
TEST_F(ProcessingConfigTest, FolderFailuresCarryTheFileSystemsOwnError) {
    // Each row damages the folder tree in one way and names the file system call that has to
    // report it. In the last row TOLVIX is a link to itself, so following it never ends, and the
    // existence check gives an error instead of a plain "no".
    const struct {
        std::string what;
        std::function<void()> arrange;
        std::string operation;
    } cases[] = {
        // A file where the root should go: the root is missing, its parent is there.
        {"cannot create the root", [] { std::ofstream(MakerFolder()) << "not a folder"; }, "create_directory"},
        {"cannot create the maker's folder", [] { fs::remove_all(CommonAppDataFolder()); }, "create_directory"},
        // The root cannot even be looked for.
        {"existence unknown", [] { fs::create_directory_symlink("TOLVIX", MakerFolder()); }, "exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the row before left behind, be it a file, a missing folder or a link, so
        // that the rows do not depend on each other.
        fs::remove_all(CommonAppDataFolder());
        fs::create_directories(CommonAppDataFolder());
        c.arrange();
        try {
            const CProcessingConfig processing;
            ADD_FAILURE() << "constructed";
        } catch (const fs::filesystem_error& error) {
            // The message has to contain the operation and a colon, such as "exists:". Another
            // type of exception is not caught here and fails the test as well.
            EXPECT_NE(std::string(error.what()).find(c.operation + ":"), std::string::npos) << error.what();
        }
        // Looks without creating, so the check itself leaves no key for the next row to trip over.
        EXPECT_FALSE(MachineKeyExists(test::kMakerPath)) << "no key before the folders stand";
    }
}
#endif

TEST_F(ProcessingConfigTest, LoadCreatesMissingGlobalsEmptyAndKeepsTheOthers) {
    // Zero bytes of data, not even a terminating null. Text("", u"") would differ: it stores the
    // two bytes of the null.
    const StoredValue emptyText{"", kRegSz, {}};
    const struct {
        std::string what;
        std::vector<StoredValue> stored;
        // Reading drops the last UTF-16 unit as the null without looking at it. "k.pem" stored
        // without a null has five units, so four remain and the text is "k.pe"; the stored bytes
        // stay as they were.
        std::vector<std::string> texts;  // SSLCertificate, SSLPrivate, AdminPassword
        // Only type and data of these are compared, which is why their names are left empty.
        std::vector<std::optional<StoredValue>> after;
    } cases[] = {
        {"empty parameters key", {}, {"", "", ""}, {emptyText, emptyText, emptyText}},
        {"all present, one without its null",
         {Text("SSLCertificate", u"c.pem"), Text("SSLPrivate", u"k.pem", false), Text("AdminPassword", u"secret")},
         {"c.pem", "k.pe", "secret"},
         {Text("", u"c.pem"), Text("", u"k.pem", false), Text("", u"secret")}},
        {"another type is replaced",
         {Text("SSLCertificate", u"c.pem"), Dword("SSLPrivate", 1), {"AdminPassword", kRegBinary, test::RawBytes("xy")}},
         {"c.pem", "", ""},
         {Text("", u"c.pem"), emptyText, emptyText}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The constructor keeps existing values, so the key has to be emptied here or a row would
        // inherit the globals of the one before.
        ASSERT_EQ(MachineKey(test::kParametersPath).DeleteTree(""), kErrorSuccess);
        SetGlobals(c.stored);

        CProcessingConfig processing;
        processing.LoadGlobalParameters();
        EXPECT_EQ(GlobalTexts(processing), c.texts);
        EXPECT_EQ(processing.SSLCertificate(), c.texts[0]);
        EXPECT_EQ(processing.SSLPrivate(), c.texts[1]);
        EXPECT_EQ(processing.AdminPassword(), c.texts[2]);
        const char* names[] = {"SSLCertificate", "SSLPrivate", "AdminPassword"};
        for (std::size_t index = 0; index < 3; ++index) {
            SCOPED_TRACE(names[index]);
            // Read from the registry, not from the object, to show what loading wrote: a missing
            // value or one of another type is now an empty string value.
            const std::optional<StoredValue> stored = Global(names[index]);
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(stored->type, c.after[index]->type);
            EXPECT_EQ(stored->data, c.after[index]->data);
        }
        // Those belong to the manager.
        EXPECT_FALSE(Global("Groups").has_value());
        EXPECT_FALSE(Global("StartupCheckUpdate").has_value());
    }
}

// The rows build on one another: each starts with the registry and the loaded texts that the
// previous row left. That is why "K2" stays in the expected texts to the end, and "c1" too,
// although its value is deleted halfway.
TEST_F(ProcessingConfigTest, ReloadTakesWhatCanBeReadAndTellsWhetherAnythingChanged) {
    CProcessingConfig processing;
    SetGlobals({Text("SSLCertificate", u"c1"), Text("SSLPrivate", u"k1"), Text("AdminPassword", u"p1")});
    processing.LoadGlobalParameters();

    // The changes below capture this key by reference, so it is declared before them and stays
    // open while they run.
    const RegistryKey parameters = MachineKey(test::kParametersPath);
    const struct {
        std::string what;
        std::function<void()> change;
        // Tells whether a loaded text differs afterwards, not whether the registry was touched.
        // "p1x" without its null is read as "p1", equal to the loaded text, so the result is
        // false. With SSLPrivate turned into a number and AdminPassword set to "p3", the first is
        // passed over and the second alone makes it true.
        bool changed;
        std::vector<std::string> texts;
    } cases[] = {
        {"nothing", [] {}, false, {"c1", "k1", "p1"}},
        {"a value that is not read", [&] { WriteValues(parameters, {Text("Groups", u"a,b")}); }, false,
         {"c1", "k1", "p1"}},
        {"one text", [&] { WriteValues(parameters, {Text("SSLPrivate", u"k2")}); }, true, {"c1", "k2", "p1"}},
        {"case matters", [&] { WriteValues(parameters, {Text("SSLPrivate", u"K2")}); }, true, {"c1", "K2", "p1"}},
        {"same text without its null is one shorter",
         [&] { WriteValues(parameters, {Text("AdminPassword", u"p1x", false)}); }, false, {"c1", "K2", "p1"}},
        {"a missing value keeps its text",
         [&] { EXPECT_EQ(parameters.DeleteValue("SSLCertificate"), kErrorSuccess); }, false, {"c1", "K2", "p1"}},
        {"another type keeps its text, the others are still read",
         [&] { WriteValues(parameters, {Dword("SSLPrivate", 3), Text("AdminPassword", u"p3")}); }, true,
         {"c1", "K2", "p3"}},
        {"emptied", [&] { WriteValues(parameters, {Text("AdminPassword", u"")}); }, true, {"c1", "K2", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(processing.ReloadGlobalParameters(), c.changed);
        EXPECT_EQ(GlobalTexts(processing), c.texts);
    }
    // Reload never writes: the deleted value stays deleted.
    EXPECT_FALSE(Global("SSLCertificate").has_value());
}

// Follows one device from its first request to a repeated one, then adds a second device and a
// name that must fail, counting the records in the map on the way.
TEST_F(ProcessingConfigTest, GetOrCreateInstanceConfigSharesOneRecordPerDevice) {
    CProcessingConfig processing;
    // Held by the caller for the whole test, so GetOrCreateInstanceConfig must not take it again:
    // a std::mutex cannot be locked twice by one thread. Declared after `processing`, it is
    // released before the object that owns the mutex is destroyed.
    const std::lock_guard<std::mutex> lock(processing.InstancesLock());

    // No key yet: an empty one is made, and the record has the reset state.
    const std::shared_ptr<CConfigInstance> fresh = processing.GetOrCreateInstanceConfig("ROOT#MEDIA#0001");
    ASSERT_NE(fresh, nullptr);
    const std::string path = std::string(test::kInstancesPath) + "\\ROOT#MEDIA#0001";
    // Has to precede the MachineKey call on the next line, which would create the key if it were
    // missing.
    EXPECT_TRUE(MachineKeyExists(path));
    EXPECT_EQ(test::ValueNames(MachineKey(path)), std::vector<std::string>{});
    EXPECT_EQ(fresh->KeyName, "ROOT#MEDIA#0001");
    // Compares addresses: the record refers to this very object, not to a copy of it.
    EXPECT_EQ(&fresh->Owner, &processing);
    EXPECT_EQ(fresh->Name, "");

    // The second call returns the record already in the map, even when the key changed since.
    WriteDevice("ROOT#MEDIA#0001", {Text("Name", u"Studio")});
    const std::shared_ptr<CConfigInstance> again = processing.GetOrCreateInstanceConfig("ROOT#MEDIA#0001");
    EXPECT_EQ(again, fresh);
    // Still empty although the key now says "Studio": a record is loaded when it is made, and a
    // later request does not read the key again.
    EXPECT_EQ(again->Name, "");

    // Another device with a key of its own gets its own loaded record.
    WriteDevice("ROOT#MEDIA#0002", {Text("Name", u"Booth"), Dword("HttpPort", 8080), Dword("HttpsPort", 8443)});
    const std::shared_ptr<CConfigInstance> other = processing.GetOrCreateInstanceConfig("ROOT#MEDIA#0002");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, fresh);
    EXPECT_EQ(other->Name, "Booth");
    EXPECT_EQ(other->HttpsPort, 8443u);
    // Two devices after three requests, since the repeated one added nothing.
    EXPECT_EQ(processing.Configs().size(), 2u);

    // A name the registry refuses as a key (longer than a key name can be): no record, nothing in
    // the map.
    EXPECT_EQ(processing.GetOrCreateInstanceConfig(std::string(300, 'k')), nullptr);
    EXPECT_EQ(processing.Configs().size(), 2u);
}

}  // namespace
}  // namespace vdm::service
