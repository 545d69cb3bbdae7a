// The device manager's handling of vdm-service's outcomes, with a stand-in placed as vdm-service
// in an executable folder of the test's own: exit codes the real tool gives only rarely, printed
// names that are no device key name, and where the tool is taken from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/run_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/temporary_system_root.h"
#include "tests/support/unique_name.h"
#include "tests/support/wait_until.h"
#include "tools/winregistry/winregistry.h"
#include "vdm/devices/device_key_name.h"
#include "vdm/devices/driver_device_manager.h"

namespace vdm::devices {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegistryKey;

RegistryKey Hklm() { return RegistryKey::Root(RegistryHive::localMachine); }

// Writes the stand-in's behaviour into `folder`, which holds it.
void Behave(const fs::path& folder, int exitCode, const std::string& printed = {}, const std::string& product = {}) {
    // Three lines: the exit code, the text to print and the product. The file is rewritten whole,
    // so the latest call counts. A line break inside the printed text would push the product down
    // a line.
    std::ofstream(folder / "behaviour.txt") << exitCode << "\n" << printed << "\n" << product << "\n";
}

std::vector<std::string> CallsIn(const fs::path& folder) {
    std::ifstream file(folder / "calls.txt");
    std::vector<std::string> calls;
    for (std::string line; std::getline(file, line);) {
        // Drops the carriage return of a CRLF line end, which would otherwise make the comparisons
        // with plain text fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        calls.push_back(line);
    }
    return calls;
}

void PlaceStandIn(const fs::path& folder) {
    // Copied under the name the manager looks for, so the manager starts it just as it would start
    // the real tool.
    fs::copy_file(test::BuiltProgram("vdm_stand_in_service_tool"), folder / ServiceToolFileName(),
                  fs::copy_options::overwrite_existing);
}

// Gives each test a system root, a tool folder and a product name of its own. instances_ stays
// open on the product's instances key, so tests can write device keys behind the manager's back
// and see whether it picks them up.
class DeviceManagerToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlaceStandIn(toolFolder_.Path());
        ASSERT_EQ(Hklm().Create(InstancesPath(), platform::kKeyAllAccess, instances_), platform::kErrorSuccess);
    }

    void TearDown() override {
        // The manager and its watch go first, then the handle, then the tree beneath them. The
        // results are ignored because a test may already have closed the handle.
        manager_.reset();
        instances_.Close().ignore();
        Hklm().DeleteTree("SOFTWARE\\TOLVIX\\" + product_ + ".drv").ignore();
    }

    std::string InstancesPath() const { return InstancesKeyPath(product_); }

    DriverDeviceManager& Manager() {
        // Made on first use, so a test can change the tool folder beforehand. There is no callback
        // here: these tests look at results, keys and logged calls.
        if (!manager_) {
            DeviceManagerOptions options;
            options.executableFolder = toolFolder_.Path();
            options.elevated = true;
            manager_ = std::make_unique<DriverDeviceManager>(product_, nullptr, options);
        }
        return *manager_;
    }

    // A device key made by hand, with its name, and the list waited for.
    void AddKnownDevice(const std::string& keyName, const std::string& name) {
        Device device;
        device.UUID = keyName;
        device.Name = name;
        ASSERT_TRUE(winregistry::Save(instances_, keyName, device));
        // Asking through Manager() also makes the manager if there is none yet; it then finds the
        // key already written. The wait covers the time until the key shows up in the list.
        ASSERT_TRUE(test::WaitUntil([&] { return Manager().GetDevice(keyName).has_value(); }, std::chrono::seconds(20)));
    }

    bool KeyExists(const std::string& keyName) const {
        RegistryKey key;
        return instances_.Open(keyName, platform::kKeyRead, key).ok();
    }

    // Declared first and so destroyed last, after the registry handle and the manager that work
    // inside it.
    test::TemporarySystemRoot root_;
    test::TemporaryFolder toolFolder_{"vdm-tool"};
    std::string product_ = "VDMTEST" + test::UniqueName();
    RegistryKey instances_;
    std::unique_ptr<DriverDeviceManager> manager_;
};

TEST_F(DeviceManagerToolTest, AddExitCodesDecideTheOutcome) {
    struct Case {
        int exitCode;
        bool added;
    };
    // 2: added, the system asks for a restart; 1 and anything else: no device.
    for (const Case& one : {Case{0, true}, Case{2, true}, Case{1, false}, Case{3, false}}) {
        SCOPED_TRACE(one.exitCode);
        // A name per exit code, 2 giving ROOT#MEDIA#102, so that a key left by one round cannot
        // satisfy the next.
        const std::string keyName = "ROOT#MEDIA#" + std::to_string(100 + one.exitCode);
        Behave(toolFolder_.Path(), one.exitCode, keyName, product_);
        Device device;
        device.Name = "Exit " + std::to_string(one.exitCode);
        device.HttpPort = 42001;
        const auto added = Manager().AddDevice(device);
        if (one.added) {
            ASSERT_TRUE(added) << added.error().text;
            // The name the tool printed becomes the UUID, and the manager writes the requested
            // fields into the key of that name.
            EXPECT_EQ(added->UUID, keyName);
            Device stored;
            ASSERT_TRUE(winregistry::Load(instances_, keyName, stored));
            EXPECT_EQ(stored.Name, device.Name);
            EXPECT_EQ(stored.HttpPort, 42001u);
        } else {
            ASSERT_FALSE(added);
            EXPECT_EQ(added.error().text, "Faile to add Device \"" + device.Name + "\"");
        }
    }
    // Four runs, one for each case, with -a as the whole argument list: the name and the port are
    // not handed to the tool.
    EXPECT_EQ(CallsIn(toolFolder_.Path()), std::vector<std::string>(4, "-a"));
}

TEST_F(DeviceManagerToolTest, RemoveExitCodesDecideTheOutcome) {
    AddKnownDevice("ROOT#MEDIA#0007", "Seven");
    struct Case {
        int exitCode;
        bool removed;
    };
    for (const Case& one : {Case{0, true}, Case{2, true}, Case{1, false}}) {
        SCOPED_TRACE(one.exitCode);
        Behave(toolFolder_.Path(), one.exitCode);
        const auto removed = Manager().RemoveDevice("ROOT#MEDIA#0007");
        if (one.removed) {
            EXPECT_TRUE(removed) << removed.error().text;
        } else {
            ASSERT_FALSE(removed);
            EXPECT_EQ(removed.error().text, "Failed to remove Device \"ROOT#MEDIA#0007\"");
        }
    }
    EXPECT_EQ(CallsIn(toolFolder_.Path()), std::vector<std::string>(3, "-r ROOT#MEDIA#0007"));

    // Removing all tries every device and reports the failure.
    AddKnownDevice("ROOT#MEDIA#0008", "Eight");
    Behave(toolFolder_.Path(), 1);
    const auto removedAll = Manager().RemoveAllDevices();
    ASSERT_FALSE(removedAll);
    // Both removals fail, and the error names the first of the two devices.
    EXPECT_EQ(removedAll.error().text, "Failed to remove Device \"ROOT#MEDIA#0007\"");
    const auto calls = CallsIn(toolFolder_.Path());
    // Three calls from the loop and one for each of the two devices, so the failure at 0007 did
    // not keep 0008 from being tried.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[3], "-r ROOT#MEDIA#0007");
    EXPECT_EQ(calls[4], "-r ROOT#MEDIA#0008");
    // The watch runs again after it.
    AddKnownDevice("ROOT#MEDIA#0009", "Nine");
}

TEST_F(DeviceManagerToolTest, APrintedNameThatIsNoDeviceKeyNameOpensNoKey) {
    // Keys the manager must never open or write: outside "instances", or more than one.
    ASSERT_TRUE(winregistry::Save(Hklm(), "SOFTWARE\\TOLVIX\\" + product_ + ".drv\\parameters", Device{}));
    struct Case {
        const char* what;
        std::string printed;
    };
    // The "two lines" entry holds a backslash and an n rather than a line break, which would split
    // the line in the behaviour file. The long one has 256 characters, one more than a key name
    // may have.
    const Case cases[] = {
        {"nothing", ""},
        {"blanks only", "   "},
        {"a path up", "..\\parameters"},
        {"a path with slashes", "../parameters"},
        {"a subkey", "ROOT#MEDIA#0001\\sub"},
        {"two lines", "ROOT#MEDIA#0001\\nROOT#MEDIA#0002"},
        {"too long", std::string(256, 'k')},
        {"the parent", ".."},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        // Exit code 0 reports success, so the refusal can come from the printed name alone.
        Behave(toolFolder_.Path(), 0, one.printed);
        Device device;
        device.Name = "Planted";
        const auto added = Manager().AddDevice(device);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().text, "Faile to add Device \"Planted\"");
    }
    Device parameters;
    // The key beside "instances" still loads with an empty name, so "Planted" was not written into
    // it.
    ASSERT_TRUE(winregistry::Load(Hklm(), "SOFTWARE\\TOLVIX\\" + product_ + ".drv\\parameters", parameters));
    EXPECT_EQ(parameters.Name, "");

    // The longest name the registry takes is still one.
    const std::string longest(kMaxDeviceKeyNameLength, 'k');
    Behave(toolFolder_.Path(), 0, longest, product_);
    Device device;
    device.Name = "Longest";
    const auto added = Manager().AddDevice(device);
    ASSERT_TRUE(added) << added.error().text;
    EXPECT_EQ(added->UUID, longest);
}

TEST(DeviceKeyName, AcceptsOneKeyNameOnly) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // The name becomes one part of a key path, so separators, dot names and control characters
    // such as line ends are refused. Length is counted in UTF-16 units, not bytes. The entry with
    // a NUL passes its length of 3, because the text would otherwise end at the NUL and test a
    // plain "a".
    const Case cases[] = {
        {"ROOT#MEDIA#0000", true},
        {"SWD#MMDEVAPI#{0.0.0.00000000}.{E0A1}", true},
        {"caf\xC3\xA9", true},
        {std::string(255, 'a'), true},
        {"\xE2\x91\xA3" + std::string(254, 'a'), true},  // 255 UTF-16 units in 257 bytes
        {"", false},
        {".", false},
        {"..", false},
        {std::string(256, 'a'), false},
        {"a\\b", false},
        {"a/b", false},
        {"a\nb", false},
        {"a\rb", false},
        {std::string("a\0b", 3), false},
        {"\xC3", false},  // a cut UTF-8 sequence
    };
    for (const Case& one : cases) {
        EXPECT_EQ(IsDeviceKeyName(one.text), one.accepted) << one.text;
    }
}

TEST_F(DeviceManagerToolTest, AMissingToolFailsTheAdd) {
    fs::remove(toolFolder_.Path() / ServiceToolFileName());
    Device device;
    device.Name = "Nowhere";
    const auto added = Manager().AddDevice(device);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text, "Faile to add Device \"Nowhere\"");
}

TEST_F(DeviceManagerToolTest, TheToolIsTakenFromTheExecutableFolderNeverFromTheCurrentOne) {
    // A program of the tool's name planted in the folder the manager was started from.
    const test::TemporaryFolder planted("vdm-planted");
    PlaceStandIn(planted.Path());
    // The two copies print different names, so the UUID shows which one ran: 0666 for the planted
    // tool, 0001 for the one in the executable folder.
    Behave(planted.Path(), 0, "ROOT#MEDIA#0666", product_);
    Behave(toolFolder_.Path(), 0, "ROOT#MEDIA#0001", product_);
    const fs::path startFolder = fs::current_path();
    fs::current_path(planted.Path());
    Device device;
    device.Name = "Safe";
    const auto added = Manager().AddDevice(device);
    // Restored before the first assertion, so that a failure does not leave later tests, or the
    // removal of the planted folder, working from inside it.
    fs::current_path(startFolder);
    ASSERT_TRUE(added) << added.error().text;
    EXPECT_EQ(added->UUID, "ROOT#MEDIA#0001");
    EXPECT_TRUE(CallsIn(planted.Path()).empty());
    // And it runs in its own folder: it found its behaviour there and wrote its calls there.
    EXPECT_EQ(CallsIn(toolFolder_.Path()), std::vector<std::string>{"-a"});
}

TEST_F(DeviceManagerToolTest, ADuplicateNameFailsBeforeTheToolRuns) {
    // Waits until the list holds the device, so the duplicate check has a name to find.
    AddKnownDevice("ROOT#MEDIA#0001", "Studio");
    Device device;
    device.Name = "Studio";
    const auto added = Manager().AddDevice(device);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text, "Device \"Studio\" already exist");
    // No run was logged, so the refusal came before a device node could be made that would have to
    // be removed again.
    EXPECT_TRUE(CallsIn(toolFolder_.Path()).empty());
    // Names differing in case are different names.
    Behave(toolFolder_.Path(), 0, "ROOT#MEDIA#0002", product_);
    device.Name = "STUDIO";
    EXPECT_TRUE(Manager().AddDevice(device));
    // And an unknown device is removed by no tool run.
    const auto removed = Manager().RemoveDevice("ROOT#MEDIA#0404");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text, "Device \"ROOT#MEDIA#0404\" not found");
    // The single run belongs to "STUDIO"; neither the duplicate nor the unknown device added one.
    EXPECT_EQ(CallsIn(toolFolder_.Path()), std::vector<std::string>{"-a"});
}

TEST_F(DeviceManagerToolTest, AMissingInstancesKeyIsCreatedWhenElevatedAndAwaitedOtherwise) {
    // Closes the fixture's handle before deleting the tree that SetUp made, so both managers below
    // start without an instances key.
    instances_.Close().ignore();
    ASSERT_EQ(Hklm().DeleteTree("SOFTWARE\\TOLVIX\\" + product_ + ".drv"), platform::kErrorSuccess);

    DeviceManagerOptions options;
    options.executableFolder = toolFolder_.Path();
    options.elevated = false;
    options.instancesKeyPoll = std::chrono::milliseconds(20);
    // The counter and its mutex live outside the block, so they outlast the manager whose callback
    // uses them.
    int updates = 0;
    std::mutex updatesMutex;
    {
        DriverDeviceManager waiting(product_, [&] { std::lock_guard lock(updatesMutex); ++updates; }, options);
        // At a poll of 20 ms this leaves room for about five polls, time in which a manager that
        // creates the key would have done so.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RegistryKey key;
        EXPECT_EQ(Hklm().Open(InstancesPath(), platform::kKeyRead, key), platform::kErrorFileNotFound);
        Device device;
        device.Name = "Late";
        // Saving the device creates the missing instances key on the way, as another process
        // might; the waiting manager has to notice both.
        ASSERT_TRUE(winregistry::Save(Hklm(), InstancesPath() + "\\ROOT#MEDIA#0003", device));
        EXPECT_TRUE(test::WaitUntil([&] { return waiting.GetDevice("ROOT#MEDIA#0003").has_value(); },
                                    std::chrono::seconds(20)));
        EXPECT_EQ(waiting.GetDevice("ROOT#MEDIA#0003")->Name, "Late");
    }
    // The waiting manager ended with the block above, so it has no part in what follows. The key
    // is removed again so that the elevated manager has to make it.
    ASSERT_EQ(Hklm().DeleteTree("SOFTWARE\\TOLVIX\\" + product_ + ".drv"), platform::kErrorSuccess);
    options.elevated = true;
    DriverDeviceManager creating(product_, nullptr, options);
    // Polled because the key need not exist yet when the constructor returns. No device is added:
    // making the manager is enough.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            RegistryKey key;
            return Hklm().Open(InstancesPath(), platform::kKeyRead, key).ok();
        },
        std::chrono::seconds(20)));
}

}  // namespace
}  // namespace vdm::devices
