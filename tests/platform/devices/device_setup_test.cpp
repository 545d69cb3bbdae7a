// Driver packages and device nodes. Linux: the stand-in's driver store and device tree in the
// test's own system root, checked through the calls and through the files and registry values
// they leave. Windows (under wine): what runs without a driver store.
#include "platform/devices/device_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "tests/platform/devices/device_fixture.h"
#include "tests/platform/registry/registry_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/run_process.h"

#ifndef _WIN32
#include <unistd.h>

#include "platform/devices/standin/wire_protocol.h"
#include "platform/devices/inf_file.h"
#endif

namespace vdm::test {
namespace {

using namespace platform;

TEST_F(DeviceTest, ReadInfClassGivesTheClassOfThePackage) {
    const auto infClass = ReadInfClass(WritePackage("package", PackageInf("12/15/2024,1.0.0.13")));
    ASSERT_TRUE(infClass) << infClass.error();
    EXPECT_EQ(infClass->className, "MEDIA");
    // The INF spells the GUID in lower case; comparing Guid values keeps the letter case out of
    // the check.
    EXPECT_EQ(infClass->classGuid, kMediaClass);
}

TEST_F(DeviceTest, ReadInfClassOfAMissingFileFails) {
    const auto infClass = ReadInfClass(Scratch() / "missing" / "VirtualAudioQuorvane.inf");
    ASSERT_FALSE(infClass);
#ifndef _WIN32
    EXPECT_EQ(infClass.error(), kErrorFileNotFound);
#else
    // Wine answers for a missing file as it likes; Windows says the file or the path is not there.
    EXPECT_NE(infClass.error(), kErrorSuccess);
#endif
}

TEST_F(DeviceTest, AnEmptySetHasNoElements) {
    auto set = DeviceInfoSet::CreateEmpty(kMediaClass);
    ASSERT_TRUE(set) << set.error();
    // Past the end HasElement succeeds with false while InstanceId fails. RemoveNode and
    // PresentNodes rely on that false to end their loops.
    EXPECT_EQ(set->HasElement(0), false);
    EXPECT_EQ(CodeOf(set->InstanceId(0)), kErrorNoMoreItems);
}

#ifndef _WIN32

// The driver store and the device tree are root's.
class DeviceTreeTest : public DeviceTest {
protected:
    // The base set-up comes first because a skip in SetUp drops only the test body; TearDown still
    // runs.
    void SetUp() override {
        DeviceTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the driver store and the device tree are root's";
    }
};

// The folder is named after the INF without its extension, so packages whose INFs share a name
// also share this place in the store.
std::filesystem::path StoreFolder() { return stand_in::DriverStoreFolder() / "VirtualAudioQuorvane"; }

// The values of a node key as the registry keeps them.
std::vector<std::byte> NodeValue(const std::string& instanceId, const char* name, std::uint32_t& type) {
    RegistryKey key;
    std::vector<std::byte> data;
    if (RegistryKey::Root(RegistryHive::localMachine)
            .Open(std::string(stand_in::kEnumKey) + "\\" + instanceId, kKeyRead, key) != kErrorSuccess) {
        // A missing key and a missing value both give no bytes; NodeExists tells them apart. On
        // this path `type` keeps whatever the caller had in it.
        return data;
    }
    // Any type is accepted and handed back in `type`, and nothing is expanded, so the callers
    // compare the bytes as stored.
    if (ReadValue(key, "", name, kRrfRtAny | kRrfNoExpand, type, data) != kErrorSuccess) data.clear();
    return data;
}

// Asks only whether the key opens, so a node that was registered but never installed counts here,
// although PresentNodes leaves it out.
bool NodeExists(const std::string& instanceId) {
    RegistryKey key;
    return RegistryKey::Root(RegistryHive::localMachine)
               .Open(std::string(stand_in::kEnumKey) + "\\" + instanceId, kKeyRead, key) == kErrorSuccess;
}

// Takes the low byte of each UTF-16LE unit, which is right for ASCII values only, and stops at the
// first null. The bytes 31 00 2E 00 30 00 00 00 give "1.0"; of a multi-string only the first entry
// is returned. A missing value gives the empty text.
std::string NodeText(const std::string& instanceId, const char* name) {
    std::uint32_t type = 0;
    const std::vector<std::byte> bytes = NodeValue(instanceId, name, type);
    std::string text;
    for (std::size_t at = 0; at + 1 < bytes.size() && bytes[at] != std::byte{0}; at += 2) {
        text += static_cast<char>(bytes[at]);
    }
    return text;
}

TEST_F(DeviceTreeTest, InstallingCopiesThePackageWithItsVersion) {
    const auto inf = WritePackage("v13", PackageInf("12/15/2024,1.0.0.13", {"vaudio.sys", "helper.dll"}),
                                  {"vaudio.sys", "helper.dll", "unrelated.txt"});
    const auto installed = InstallDriverPackage(inf);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_FALSE(installed->needed);

    EXPECT_EQ(FileText(StoreFolder() / "VirtualAudioQuorvane.inf"), FileText(inf));
    EXPECT_EQ(FileText(StoreFolder() / "vaudio.sys"), "vaudio.sys");
    EXPECT_EQ(FileText(StoreFolder() / "helper.dll"), "helper.dll");
    EXPECT_FALSE(std::filesystem::exists(StoreFolder() / "unrelated.txt")) << "only the files the INF names";
    EXPECT_EQ(FileText(StoreFolder() / "version"), "12/15/2024,1.0.0.13\n");
    // Nothing half-made is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(stand_in::DriverStoreFolder())) {
        const std::string name = entry.path().filename().string();
        // The lock file may stay in the store; any other name would be a leftover of the install.
        EXPECT_TRUE(name == "VirtualAudioQuorvane" || name == ".lock") << name;
    }
}

// Each case installs one version over the stored 12/15/2024,1.0.0.13.
TEST_F(DeviceTreeTest, OnlyANewerPackageReplacesTheStoredOne) {
    const struct {
        const char* driverVer;
        bool replaces;
    } cases[] = {
        {"12/15/2024,1.0.0.13", false},  // the same
        {"12/15/2024,1.0.0.12", false},  // an older version of the day
        {"12/14/2024,9.9.9.9", false},   // an older date wins over a higher version
        {"12/15/2024,1.0.0.14", true},   // a newer version of the day
        {"01/01/2025,1.0.0.0", true},    // a newer date
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.driverVer);
        // Each case starts from an empty store, or the version left by a replacing case would
        // decide the next one.
        std::filesystem::remove_all(stand_in::DriverStoreFolder());
        ASSERT_TRUE(
            InstallDriverPackage(WritePackage("base", PackageInf("12/15/2024,1.0.0.13", {"old.sys"}), {"old.sys"})));
        // The loop variable is a reference into the array, so the subtraction gives the case's
        // index. A folder for each case keeps the files of one package from lying beside the INF
        // of another.
        const std::string folder = "next-" + std::to_string(&testCase - cases);
        const auto result =
            InstallDriverPackage(WritePackage(folder, PackageInf(testCase.driverVer, {"new.sys"}), {"new.sys"}));
        if (testCase.replaces) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(FileText(StoreFolder() / "version"), std::string(testCase.driverVer) + "\n");
            // The two packages list different files, so old.sys and new.sys show which one the
            // store holds.
            EXPECT_TRUE(std::filesystem::exists(StoreFolder() / "new.sys"));
            EXPECT_FALSE(std::filesystem::exists(StoreFolder() / "old.sys")) << "the old package goes as a whole";
        } else {
            ASSERT_FALSE(result);
            // The refusal has a code of its own kind: the package was read without trouble, but
            // the store already has one at least as new.
            EXPECT_EQ(result.error(), kErrorNoMoreItems);
            EXPECT_EQ(FileText(StoreFolder() / "version"), "12/15/2024,1.0.0.13\n");
            EXPECT_TRUE(std::filesystem::exists(StoreFolder() / "old.sys"));
        }
    }
}

// The cases share one store that is not cleared in between, so a case that leaves a folder also
// fails the ones after it. The DriverVer case puts the year first where month/day/year is
// expected, and the syntax case leaves the bracket of its section name open.
TEST_F(DeviceTreeTest, InstallingABrokenPackageChangesNothing) {
    const struct {
        const char* name;
        std::filesystem::path inf;
        std::int32_t code;
    } cases[] = {
        {"missing INF", Scratch() / "none" / "VirtualAudioQuorvane.inf", kErrorFileNotFound},
        {"missing source file", WritePackage("nofile", PackageInf("12/15/2024,1.0.0.13", {"vaudio.sys"})),
         kErrorFileNotFound},
        {"bad DriverVer", WritePackage("badver", PackageInf("2024-12-15,1.0.0.13")), inf::kErrorGeneralSyntax},
        {"bad syntax", WritePackage("syntax", "[Version\nClass=MEDIA\n"), inf::kErrorGeneralSyntax},
        {"no class", WritePackage("noclass", "[Version]\nDriverVer=12/15/2024,1.0\n"), kErrorInvalidClass},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto result = InstallDriverPackage(testCase.inf);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), testCase.code);
        // The failed install must not even leave an empty package folder.
        EXPECT_FALSE(std::filesystem::exists(StoreFolder()));
    }
}

TEST_F(DeviceTreeTest, ASourceFileIsFoundWhateverItsLetterCase) {
    // The INF names VAudio.SYS while the disk holds vaudio.sys. On a case-sensitive file system
    // opening the name as written would fail, so the install has to search the folder.
    const auto inf = WritePackage("case", PackageInf("12/15/2024,1.0.0.13", {"VAudio.SYS"}), {"vaudio.sys"});
    ASSERT_TRUE(InstallDriverPackage(inf));
    // The stored file is expected under the lower-case name, not under the INF's spelling.
    EXPECT_EQ(FileText(StoreFolder() / "vaudio.sys"), "vaudio.sys");
}

TEST_F(DeviceTreeTest, ReadInfClassRefusesAClassNameLongerThanItsBuffer) {
    std::string text = PackageInf("12/15/2024,1.0.0.13");
    // SetupAPI's class name buffer holds 32 characters with the null. This name needs 33, so it is
    // the shortest one that does not fit.
    const std::string longName(32, 'X');
    // 11 is the length of "Class=MEDIA"; the ClassGuid line is left as it was.
    text.replace(text.find("Class=MEDIA"), 11, "Class=" + longName);
    const auto infClass = ReadInfClass(WritePackage("long", text));
    ASSERT_FALSE(infClass);
    EXPECT_EQ(infClass.error(), kErrorInsufficientBuffer);
}

// Changes are root's: the probe runs the calls as "nobody".
class DeviceAccessTest : public DeviceTreeTest {
protected:
    void SetUp() override {
        DeviceTreeTest::SetUp();
        // GTEST_SKIP returns only from the function it stands in, so after a skip in the base
        // set-up this one goes on and has to stop by itself.
        if (IsSkipped()) return;
        if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv to run as another user";
    }

    static ProcessResult RunAsNobody(const std::vector<std::string>& arguments) {
        // The qualified name is needed because this member hides the helper of the same name.
        return test::RunAsNobody(BuiltProgram("vdm_device_setup_probe"), arguments);
    }
};

TEST_F(DeviceAccessTest, OnlyRootChangesTheStoreAndTheTree) {
    const auto inf = WritePackage("package", PackageInf("12/15/2024,1.0.0.13"));
    const std::string denied = "error " + std::to_string(kErrorAccessDenied) + "\n";
    for (const char* command : {"install", "update", "create"}) {
        SCOPED_TRACE(command);
        const ProcessResult result = RunAsNobody({command, inf.string()});
        // The probe exits with 0 even when the device call fails and prints the code instead.
        // Another exit code means that the probe itself did not get that far.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The denial comes before any other answer: with no package and no node in place, root
        // would get kErrorNoSuchDevinst from the update and kErrorNoDriverSelected from the
        // create.
        EXPECT_EQ(result.out, denied);
    }
    EXPECT_FALSE(std::filesystem::exists(StoreFolder()));
    // With the package in place the other user still makes no node.
    ASSERT_TRUE(InstallDriverPackage(inf));
    EXPECT_EQ(RunAsNobody({"create", inf.string()}).out, denied);
    EXPECT_EQ(PresentNodes(), std::vector<std::string>{});
}

TEST_F(DeviceTreeTest, NodesTakeTheLowestFreeNumber) {
    const auto inf = WritePackage("package", PackageInf("12/15/2024,1.0.0.13"));
    ASSERT_TRUE(InstallDriverPackage(inf));
    EXPECT_EQ(CreateNode(inf), "ROOT\\MEDIA\\0000");
    EXPECT_EQ(CreateNode(inf), "ROOT\\MEDIA\\0001");
    EXPECT_EQ(CreateNode(inf), "ROOT\\MEDIA\\0002");
    // Without a driver running the node goes at once, and its number is free again.
    const auto flags = RemoveNode("ROOT\\MEDIA\\0000");
    ASSERT_TRUE(flags) << flags.error();
    // No flag is set, so the removal asks for nothing further, such as a restart.
    EXPECT_EQ(*flags, 0u);
    EXPECT_FALSE(NodeExists("ROOT\\MEDIA\\0000"));
    EXPECT_EQ(CreateNode(inf), "ROOT\\MEDIA\\0000");
    // 0001 and 0002 are still taken and 0000 has just been reused, so the next free number is
    // 0003.
    EXPECT_EQ(CreateNode(inf), "ROOT\\MEDIA\\0003");
}

TEST_F(DeviceTreeTest, ANodeKeyHoldsItsValuesAsTheRegistryKeepsThem) {
    const auto inf = WritePackage("package", PackageInf("12/15/2024,1.0.0.13"));
    ASSERT_TRUE(InstallDriverPackage(inf));
    const auto id = CreateNode(inf);
    ASSERT_TRUE(id) << id.error();

    // Filled by each NodeValue call, so a check of the type belongs to the read just before it.
    // The hardware id's view is given the length 26, its 25 characters and their null; without a
    // length it would end before the embedded null.
    std::uint32_t type = 0;
    // REG_MULTI_SZ: the id in UTF-16LE, its null, the closing null.
    EXPECT_EQ(NodeValue(*id, "HardwareID", type), Utf16Bytes(std::u16string_view(u"Root\\VirtualAudioQuorvane\0", 26)));
    EXPECT_EQ(type, kRegMultiSz);
    // The INF has this GUID in lower case; the node key holds it in upper case with braces.
    EXPECT_EQ(NodeValue(*id, "ClassGUID", type), Utf16Bytes(u"{4D36E96C-E325-11CE-BFC1-08002BE10318}"));
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(NodeValue(*id, "Class", type), Utf16Bytes(u"MEDIA"));
    // Only the version part of DriverVer goes into the node, without the date.
    EXPECT_EQ(NodeValue(*id, "DriverVersion", type), Utf16Bytes(u"1.0.0.13"));
    EXPECT_EQ(type, kRegSz);
}

TEST_F(DeviceTreeTest, InstallingANodeNeedsAPackageForItsHardwareId) {
    // The steps of CreateNode are taken one at a time here, so the tree can be looked at between
    // them.
    auto set = DeviceInfoSet::CreateEmpty(kMediaClass);
    ASSERT_TRUE(set);
    const auto element = set->CreateElement("MEDIA", kMediaClass);
    ASSERT_TRUE(element);
    EXPECT_EQ(CodeOf(set->InstallElement(*element)), kErrorNoSuchDevinst) << "not registered yet";
    ASSERT_TRUE(set->SetHardwareId(*element, kHardwareId));
    ASSERT_TRUE(set->RegisterElement(*element));
    // The store is still empty, so no package can match the hardware id.
    EXPECT_EQ(CodeOf(set->InstallElement(*element)), kErrorNoDriverSelected);
    const std::string id = *set->InstanceId(*element);
    EXPECT_TRUE(NodeExists(id)) << "a node registered before a failing step stays";
    EXPECT_EQ(NodeText(id, "DriverVersion"), "");
    EXPECT_EQ(PresentNodes(), std::vector<std::string>{}) << "registered, not installed: not present";

    // A package for another id does not do either.
    std::string other = PackageInf("12/15/2024,1.0.0.13");
    // 25 is the length of the hardware id, which stands once in the INF text, on its model line.
    other.replace(other.find("Root\\VirtualAudioQuorvane"), 25, "Root\\SomethingElse");
    ASSERT_TRUE(InstallDriverPackage(WritePackage("other", other)));
    EXPECT_EQ(CodeOf(set->InstallElement(*element)), kErrorNoDriverSelected);

    // The store keeps one package per INF name: a newer one for the id replaces the other.
    ASSERT_TRUE(InstallDriverPackage(WritePackage("package", PackageInf("12/16/2024,1.0.0.14"))));
    // The same element is tried again after its failures: a failed install uses up neither the
    // element nor its registration.
    ASSERT_TRUE(set->InstallElement(*element));
    EXPECT_EQ(NodeText(id, "DriverVersion"), "1.0.0.14");
    EXPECT_EQ(PresentNodes(), std::vector<std::string>{id});
}

TEST_F(DeviceTreeTest, AnElementOfAnotherClassIsRefused) {
    auto set = DeviceInfoSet::CreateEmpty(kMediaClass);
    ASSERT_TRUE(set);
    // A set is bound to the class it was made for. CreateNode keeps to this by taking the class of
    // both the set and the element from the same INF.
    EXPECT_EQ(CodeOf(set->CreateElement("NET", kControlClass)), kErrorClassMismatch);
}

TEST_F(DeviceTreeTest, UpdatingMovesTheNodesOfTheHardwareIdToThePackage) {
    const auto first = WritePackage("v13", PackageInf("12/15/2024,1.0.0.13"));
    const auto second = WritePackage("v14", PackageInf("12/16/2024,1.0.0.14"));
    // No node yet: nothing to update, though the package goes into the store.
    ASSERT_TRUE(InstallDriverPackage(first));
    EXPECT_EQ(CodeOf(UpdateDriverForDevices(kHardwareId, first)), kErrorNoSuchDevinst);

    // Two nodes, so that an update which stops after the first one is noticed.
    const auto a = CreateNode(first);
    const auto b = CreateNode(first);
    ASSERT_TRUE(a && b);
    // Every node has this package already.
    EXPECT_EQ(CodeOf(UpdateDriverForDevices(kHardwareId, first)), kErrorNoMoreItems);

    // The id is given in lower case, while the nodes and the INF have it in mixed case: hardware
    // ids match whatever their letter case.
    const auto updated = UpdateDriverForDevices("root\\virtualaudioquorvane", second);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(NodeText(*a, "DriverVersion"), "1.0.0.14");
    EXPECT_EQ(NodeText(*b, "DriverVersion"), "1.0.0.14");
    // The second package was never installed by the test, so the update itself put it into the
    // store.
    EXPECT_EQ(FileText(StoreFolder() / "version"), "12/16/2024,1.0.0.14\n");
    EXPECT_EQ(CodeOf(UpdateDriverForDevices(kHardwareId, Scratch() / "none.inf")), kErrorFileNotFound);
}

TEST_F(DeviceTreeTest, PresentNodesAreTheInstalledOnesWithTheInterfaceInIdOrder) {
    EXPECT_EQ(PresentNodes(), std::vector<std::string>{}) << "an empty tree";
    const auto inf = WritePackage("package", PackageInf("12/15/2024,1.0.0.13"));
    ASSERT_TRUE(InstallDriverPackage(inf));
    for (int count = 0; count < 3; ++count) ASSERT_TRUE(CreateNode(inf));
    // Taking out the middle node leaves a gap, which the list must pass over without ending early.
    ASSERT_TRUE(RemoveNode("ROOT\\MEDIA\\0001"));
    const std::vector<std::string> expected = {"ROOT\\MEDIA\\0000", "ROOT\\MEDIA\\0002"};
    EXPECT_EQ(PresentNodes(), expected);

    // kMediaClass is the package's setup class, not an interface class. The INF's only
    // AddInterface line names the control interface, so the same nodes do not show up here.
    auto other = DeviceInfoSet::PresentWithInterface(kMediaClass);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->HasElement(0), false) << "the package declares no interface of that class";
}

TEST_F(DeviceTreeTest, RemovingANodeThatIsGoneFails) {
    const auto inf = WritePackage("package", PackageInf("12/15/2024,1.0.0.13"));
    ASSERT_TRUE(InstallDriverPackage(inf));
    ASSERT_TRUE(CreateNode(inf));
    // The set is filled while the node is present and does not follow the tree afterwards, which
    // lets the second removal below aim at a node that no longer exists.
    auto set = DeviceInfoSet::PresentWithInterface(kControlClass);
    ASSERT_TRUE(set);
    ASSERT_TRUE(set->RemoveElementGlobally(0));
    // The element stays in the set; the node behind it is gone.
    EXPECT_EQ(set->InstanceId(0), "ROOT\\MEDIA\\0000");
    EXPECT_EQ(CodeOf(set->RemoveElementGlobally(0)), kErrorNoSuchDevinst);
    // The flags can still be read after the failed removal, and the failure has set none.
    EXPECT_EQ(set->InstallFlags(0), 0u);
    EXPECT_EQ(set->HasElement(1), false);
}

TEST_F(DeviceTreeTest, ProcessesCreatingAtOnceGetNodesOfTheirOwn) {
    const auto inf = WritePackage("package", PackageInf("12/15/2024,1.0.0.13"));
    ASSERT_TRUE(InstallDriverPackage(inf));
    constexpr int kProcesses = 6;
    std::vector<std::thread> runners;
    // Sized before the threads start, so each writes to a slot of its own without a lock and the
    // vector never moves.
    std::vector<ProcessResult> results(kProcesses);
    for (int index = 0; index < kProcesses; ++index) {
        runners.emplace_back([&, index] {
            // Each thread only starts a probe and waits for it; the race for numbers is between
            // the processes. The first argument is the program's own name, which the probe skips
            // when it reads its command.
            results[static_cast<std::size_t>(index)] =
                RunProcess(BuiltProgram("vdm_device_setup_probe"), {"vdm_device_setup_probe", "create", inf.string()});
        });
    }
    for (std::thread& runner : runners) runner.join();
    std::set<std::string> ids;
    for (const ProcessResult& result : results) {
        EXPECT_TRUE(result.out.starts_with("ok ROOT\\MEDIA\\")) << result.out << result.err;
        // The whole output line is kept, so two probes given the same id would collapse into one
        // entry.
        ids.insert(result.out);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kProcesses)) << "no two share a number";
    const std::vector<std::string> present = PresentNodes();
    ASSERT_EQ(present.size(), static_cast<std::size_t>(kProcesses));
    // Six different nodes of which the last in id order is 0005 leave no room for a gap.
    EXPECT_EQ(present.back(), "ROOT\\MEDIA\\0005") << "the numbers 0000 to 0005, none skipped";
}

TEST_F(DeviceTreeTest, PromptForRebootSaysTheDriverMustRestart) {
    // Run as a process of its own so that its two output streams can be captured apart.
    const ProcessResult result =
        RunProcess(BuiltProgram("vdm_device_setup_probe"), {"vdm_device_setup_probe", "prompt"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("vdm-vaudiod"), std::string::npos) << result.err;
    // The text ends with its line break, so a single '\n' stands for exactly one line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << "one line";
}

#endif

}  // namespace
}  // namespace vdm::test
