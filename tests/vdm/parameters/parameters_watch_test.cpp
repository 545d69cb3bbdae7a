// The managers' registry watch: changes from anywhere reach the record and the callback, a burst
// of changes ends with the last value, a key that disappears is waited for, Close stops the watch
// and StartWatch resumes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/run_process.h"
#include "tests/support/stderr_to_file.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_until.h"
#include "tests/vdm/parameters/parameters_fixture.h"
#include "tools/plog/log.h"
#include "vdm/parameters/parameters_manager.h"
#include "vdm/parameters/user_parameters_manager.h"

namespace vdm::test {
namespace {

using namespace parameters;
using platform::RegistryHive;

// The key's path in the form vdm-reg takes on its command line, with the short hive name in front.
// The parentheses are needed: + binds tighter than ?:, so without them the key path would be
// joined to the HKCU branch only.
std::string RegPath(RegistryHive hive, const std::string& keyPath) {
    return (hive == RegistryHive::localMachine ? "HKLM\\" : "HKCU\\") + keyPath;
}

// The watched record's groups text, whichever manager it is.
struct Watched {
    std::function<std::string()> groups;
    std::function<std::expected<void, Error>(const std::string&)> setGroups;
    // Keeps the manager alive without naming its type, which differs between the hives. A
    // shared_ptr<void> made from a typed one still destroys the object as what it is.
    std::shared_ptr<void> manager;
};

// Start wraps the manager of either hive in the same Watched, so one test body can run for both.
// The two kinds of manager count into the fixture's one callback counter.
class ParametersWatchTest : public ParametersTest {
protected:
    Watched Start(RegistryHive hive) {
        if (hive == RegistryHive::localMachine) {
            auto made = NewParametersManager(ProductWord(), CountingCallback(), kTestReopenInterval);
            EXPECT_TRUE(made) << made.error().text;
            // Ownership becomes shared because the lambdas go into std::function, which needs them
            // to be copyable, and a captured unique_ptr would not be.
            std::shared_ptr<ParametersManager> manager = std::move(*made);
            return {[manager] { return manager->GetAllParameters().Groups; },
                    [manager](const std::string& groups) {
                        // The whole record is read, changed in one field and saved, so the other
                        // fields keep their values.
                        Parameters record = manager->GetAllParameters();
                        record.Groups = groups;
                        return manager->SetAllParameters(record);
                    },
                    manager};
        }
        auto made = NewUserParametersManager(ProductWord(), CountingCallback(), kTestReopenInterval);
        EXPECT_TRUE(made) << made.error().text;
        std::shared_ptr<UserParametersManager> manager = std::move(*made);
        return {[manager] { return manager->GetAllParameters().SelectedGroups; },
                [manager](const std::string& groups) {
                    UserParameters record = manager->GetAllParameters();
                    record.SelectedGroups = groups;
                    return manager->SetAllParameters(record);
                },
                manager};
    }

    // The name of the registry value behind Watched::groups for this hive.
    static std::string GroupsName(RegistryHive hive) {
        return hive == RegistryHive::localMachine ? "Groups" : "SelectedGroups";
    }
};

TEST_F(ParametersWatchTest, ChangesFromAnywhereReachTheRecordAndTheCallback) {
    for (const RegistryHive hive : {RegistryHive::localMachine, RegistryHive::currentUser}) {
        SCOPED_TRACE(GroupsName(hive));
        // The counter is not reset between the two hives, so the calls of the second round are
        // counted from here.
        const int before = Callbacks();
        Watched watched = Start(hive);
        // The first reload has to be over before the cases begin, or its callback could be taken
        // for the one that the first write causes.
        ASSERT_TRUE(WaitForCallbacks(before + 1));
        const std::string name = GroupsName(hive);
        // write makes the change, and groups is the text the record has to show after it.
        struct Case {
            const char* writer;
            std::string groups;
            std::function<void(const std::string&)> write;
        };
        const Case cases[] = {
            {"another key handle", "by handle",
             [&](const std::string& groups) { SetText(OpenKey(hive), name, groups); }},
            {"another process", "by vdm-reg",
             [&](const std::string& groups) {
                 // The list begins with the program's own name, as argv does. The exit code is
                 // checked so that a write that failed is not mistaken for a change the watch
                 // missed.
                 const ProcessResult result = RunProcess(
                     BuiltProgram("vdm-reg"),
                     {"vdm-reg", "add", RegPath(hive, KeyPath()), "/v", name, "/d", groups, "/f"});
                 ASSERT_EQ(result.exitCode, 0) << result.err;
             }},
            {"the manager's own save", "by the manager",
             [&](const std::string& groups) { ASSERT_TRUE(watched.setGroups(groups)); }},
            {"a subkey added below the key", "by the manager", [&](const std::string&) {
                 // A new subkey changes no value, so the expected groups are still those of the
                 // case before, and only the callback shows that the watch has noticed it. This
                 // case therefore has to follow the manager's own save.
                 platform::RegistryKey sub;
                 ASSERT_EQ(OpenKey(hive).Create("Below", platform::kKeyAllAccess, sub), platform::kErrorSuccess);
             }},
        };
        for (const Case& testCase : cases) {
            SCOPED_TRACE(testCase.writer);
            // Taken before the write, since the watch thread may call back before write has
            // returned.
            const int calls = Callbacks();
            testCase.write(testCase.groups);
            EXPECT_TRUE(WaitForCallbacks(calls + 1));
            EXPECT_TRUE(WaitUntil([&] { return watched.groups() == testCase.groups; }, kWatchTimeout))
                << watched.groups();
        }
    }
}

TEST_F(ParametersWatchTest, ABurstOfChangesEndsWithTheLastValueInEffect) {
    Watched watched = Start(RegistryHive::localMachine);
    ASSERT_TRUE(WaitForCallbacks(1));
    // How many callbacks the 300 writes cause is left open, as one reload may cover several of
    // them. What counts is that the record ends at "groups 300".
    constexpr int kChanges = 300;
    std::thread writer([&] {
        const platform::RegistryKey key = OpenKey(RegistryHive::localMachine);
        for (int i = 1; i <= kChanges; ++i) SetText(key, "Groups", "groups " + std::to_string(i));
    });
    // After the join no further change comes, so the record has to settle on the last text and
    // stay there.
    writer.join();
    const std::string last = "groups " + std::to_string(kChanges);
    ASSERT_TRUE(WaitUntil([&] { return watched.groups() == last; }, kWatchTimeout)) << watched.groups();
    // The watch is still alive after the burst.
    const int calls = Callbacks();
    SetText(OpenKey(RegistryHive::localMachine), "Groups", "after the burst");
    EXPECT_TRUE(WaitForCallbacks(calls + 1));
    EXPECT_TRUE(WaitUntil([&] { return watched.groups() == "after the burst"; }, kWatchTimeout));
}

// A key that cannot be opened when the watch starts (deleted after the manager made sure of it):
// the watch says so once, tries again, and follows the key as soon as it is back.
TEST_F(ParametersWatchTest, AKeyThatCannotBeOpenedIsTriedAgainUntilItIsBack) {
    // Declared outside the block, so the log file is still there to be read when the manager and
    // the capture are gone.
    TemporaryFolder folder("vdm-parameters-log");
    const std::filesystem::path logFile = folder.Path() / "stderr.txt";
    {
        // Declared before the manager and so destroyed after it: what the manager logs while it
        // closes still reaches the file.
        StderrToFile capture(logFile);
        plog::Init(static_cast<int>(log::Severity::verb5));
        auto made = NewParametersManager(ProductWord(), CountingCallback(), kTestReopenInterval);
        ASSERT_TRUE(made);
        ParametersManager& manager = **made;
        ASSERT_TRUE(WaitForCallbacks(1));
        // The key is deleted while the watch is closed, so StartWatch finds it missing at its very
        // first attempt.
        manager.Close();
        ASSERT_EQ(platform::RegistryKey::Root(RegistryHive::localMachine).DeleteTree(KeyPath()),
                  platform::kErrorSuccess);
        manager.StartWatch();
        ASSERT_TRUE(WaitUntil(
            [&] { return FileText(logFile).find("WatchRegistry can not open registry key") != std::string::npos; },
            kWatchTimeout));
        std::this_thread::sleep_for(3 * kTestReopenInterval);  // a few attempts more, all failing

        const int calls = Callbacks();
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Root(RegistryHive::localMachine).Create(KeyPath(), platform::kKeyAllAccess, key),
                  platform::kErrorSuccess);
        // The watch may open the key between its creation and this write and find no groups yet.
        // That is why the text is polled for below and not expected at the first callback.
        SetText(key, "Groups", "back again");
        EXPECT_TRUE(WaitUntil([&] { return manager.GetAllParameters().Groups == "back again"; }, kWatchTimeout));
        // The record changes before the callback is called: wait for the call too.
        EXPECT_TRUE(WaitForCallbacks(calls + 1));
    }
    const std::string log = FileText(logFile);
    // Counts the places where the message stands, each search starting one character after the
    // last find. The attempts made during the sleep have failed as well, so a count of 1 shows
    // that they did not log it again.
    std::size_t reported = 0;
    for (std::size_t at = log.find("can not open registry key"); at != std::string::npos;
         at = log.find("can not open registry key", at + 1)) {
        ++reported;
    }
    EXPECT_EQ(reported, 1u) << log;
    EXPECT_NE(log.find("WatchRegistry opened registry key " + KeyPath() + " again"), std::string::npos) << log;
    EXPECT_NE(log.find("WatchRegistry closed"), std::string::npos) << log;
}

TEST_F(ParametersWatchTest, CloseStopsTheWatchAndStartWatchResumesIt) {
    auto made = NewParametersManager(ProductWord(), CountingCallback(), kTestReopenInterval);
    ASSERT_TRUE(made);
    ParametersManager& manager = **made;
    ASSERT_TRUE(WaitForCallbacks(1));
    manager.Close();
    manager.Close();  // twice is harmless

    // Written while nothing should be watching. The pause gives a watch that was still running the
    // time to show itself, by a second callback or by the new text in the record.
    SetText(OpenKey(RegistryHive::localMachine), "Groups", "while closed");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Callbacks(), 1);
    EXPECT_EQ(manager.GetAllParameters().Groups, "");

    // The restarted watch begins with a reload, so the change made while it was closed reaches the
    // record, and that reload is the second call.
    manager.StartWatch();
    ASSERT_TRUE(WaitForCallbacks(2));
    EXPECT_EQ(manager.GetAllParameters().Groups, "while closed");
    SetText(OpenKey(RegistryHive::localMachine), "Groups", "after the restart");
    EXPECT_TRUE(WaitForCallbacks(3));
    EXPECT_TRUE(WaitUntil([&] { return manager.GetAllParameters().Groups == "after the restart"; }, kWatchTimeout));
}

// The callback may call the manager back: it runs on the watch thread without the record's lock.
TEST_F(ParametersWatchTest, TheCallbackMayReadTheManager) {
    std::shared_ptr<ParametersManager> manager;
    // The first reload can call back on the watch thread before manager has been assigned below.
    // The callback returns early until ready is set, and setting it after the assignment makes the
    // pointer visible to that thread.
    std::atomic<bool> ready{false};
    std::atomic<int> seenChecks{0};
    auto made = NewParametersManager(
        ProductWord(),
        [&] {
            if (!ready.load()) return;
            if (manager->GetAllParameters().Groups == "seen") seenChecks.fetch_add(1);
        },
        kTestReopenInterval);
    ASSERT_TRUE(made);
    manager = std::move(*made);
    ready.store(true);
    // Written after ready is set, so the reload for this change finds a callback that reads the
    // record.
    SetText(OpenKey(RegistryHive::localMachine), "Groups", "seen");
    EXPECT_TRUE(WaitUntil([&] { return seenChecks.load() >= 1; }, kWatchTimeout));
    // Ends the callbacks before the locals go: seenChecks and ready are destroyed before manager,
    // and the callback uses both.
    manager->Close();
}

}  // namespace
}  // namespace vdm::test
