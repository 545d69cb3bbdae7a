// Change notification: which changes a key or subtree watch reports, one-shot arming, closing,
// synchronous waits, and changes made by another process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/core/event.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "tests/platform/registry/registry_fixture.h"
#include "tests/support/run_process.h"

namespace vdm::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;

// Arms events on registry keys through NotifyChange, makes one change at a time, and checks
// whether the event was set. Showing that an event was not set needs a moment by which a report
// would have come, so Settle changes a separate marker key and waits for that report first.
// NextData gives each write a new number, so no write leaves a value as it was. Two tests pass no
// event and block inside the call while a second thread changes or closes the key, and the last
// test leaves the changes to a vdm-reg process.
class RegistryNotifyTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // Marker lies under Key(), so a subtree watch for values on Key() would also be set by
        // Settle's own writes. Tests that call Settle therefore watch Key() alone or the subtree
        // of A.
        ASSERT_EQ(Key().Create("Marker", kKeyAllAccess, marker_), kErrorSuccess);
    }

    // Waits until every change made so far has been seen: a change of the marker key, watched on
    // its own, is reported after the changes made before it.
    void Settle() {
        ManualResetEvent seen;
        // Armed before the write, because a change made before arming does not count. Each call
        // arms the same filter and scope again, since the first arming of a handle fixes both.
        ASSERT_EQ(marker_.NotifyChange(false, kRegNotifyChangeLastSet, &seen, true), kErrorSuccess);
        ASSERT_EQ(marker_.SetValue("tick", kRegDword, DwordBytes(++ticks_)), kErrorSuccess);
        // A failed ASSERT only leaves Settle; the calling test is marked as failed but goes on
        // with its next line.
        ASSERT_TRUE(seen.Wait(10s)) << "the marker change was not reported";
    }

    // Fresh data every time: an unchanged value need not be reported.
    std::vector<std::byte> NextData() { return DwordBytes(++data_); }

private:
    // Kept open for the whole test, so every Settle arms the same handle and never touches the
    // watch of a handle under test.
    RegistryKey marker_;
    std::uint32_t ticks_ = 0;
    // Raised before use: the first write gets 1, the next 2, so two writes in one test never carry
    // the same number.
    std::uint32_t data_ = 0;
};

// One watch to try against a change: subtree and filter go to NotifyChange as they are, and
// reported is the state the event must have once Settle has returned.
struct FilterCase {
    std::string what;
    bool subtree;
    std::uint32_t filter;
    bool reported;
};

// Each case starts from A\B\C with a value in A and B, and watches A.
TEST_F(RegistryNotifyTest, ReportsTheChangesItsFilterSelects) {
    constexpr std::uint32_t kName = kRegNotifyChangeName;
    constexpr std::uint32_t kLastSet = kRegNotifyChangeLastSet;
    const struct {
        std::string change;
        // Returns nothing because ASSERT needs a void function. A failed ASSERT leaves only the
        // lambda, and the loop still goes on to Settle and the check.
        std::function<void(RegistryKey& a, RegistryKey& b, RegistryKey& c)> make;
        std::vector<FilterCase> cases;
    } changes[] = {
        {"value of the key set",
         [&](RegistryKey& a, RegistryKey&, RegistryKey&) { ASSERT_EQ(a.SetValue("v", kRegDword, NextData()), 0); },
         {{"key, names", false, kName, false}, {"key, values", false, kLastSet, true},
          {"subtree, names", true, kName, false}, {"subtree, values", true, kLastSet, true}}},
        {"value of the key deleted",
         [&](RegistryKey& a, RegistryKey&, RegistryKey&) { ASSERT_EQ(a.DeleteValue("v"), 0); },
         {{"key, names", false, kName, false}, {"key, values", false, kLastSet, true}}},
        {"missing value deleted",
         [&](RegistryKey& a, RegistryKey&, RegistryKey&) { ASSERT_EQ(a.DeleteValue("none"), kErrorFileNotFound); },
         {{"key, all", false, kName | kLastSet, false}}},
        {"subkey created",
         [&](RegistryKey& a, RegistryKey&, RegistryKey&) {
             RegistryKey made;
             ASSERT_EQ(a.Create("New", kKeyAllAccess, made), 0);
         },
         {{"key, names", false, kName, true}, {"key, values", false, kLastSet, false},
          {"subtree, names", true, kName, true}}},
        {"existing subkey created again",
         [&](RegistryKey& a, RegistryKey&, RegistryKey&) {
             RegistryKey made;
             // B exists from the loop's preparation, so Create only opens it. Neither a name nor a
             // value changes, and a watch for both must stay silent.
             ASSERT_EQ(a.Create("B", kKeyAllAccess, made), 0);
         },
         {{"key, all", false, kName | kLastSet, false}}},
        {"value one level down set",
         [&](RegistryKey&, RegistryKey& b, RegistryKey&) { ASSERT_EQ(b.SetValue("v", kRegDword, NextData()), 0); },
         {{"key, values", false, kLastSet, false}, {"subtree, values", true, kLastSet, true},
          {"subtree, names", true, kName, false}}},
        {"value two levels down set",
         [&](RegistryKey&, RegistryKey&, RegistryKey& c) { ASSERT_EQ(c.SetValue("v", kRegDword, NextData()), 0); },
         {{"key, all", false, kName | kLastSet, false}, {"subtree, values", true, kLastSet, true}}},
        {"subkey two levels down created",
         [&](RegistryKey&, RegistryKey&, RegistryKey& c) {
             RegistryKey made;
             // D becomes A\B\C\D, a new name below C, so the watch on A sees it with subtree set
             // and not without.
             ASSERT_EQ(c.Create("D", kKeyAllAccess, made), 0);
         },
         {{"key, names", false, kName, false}, {"subtree, names", true, kName, true},
          {"subtree, values", true, kLastSet, false}}},
        {"subkey two levels down deleted",
         [&](RegistryKey&, RegistryKey& b, RegistryKey&) { ASSERT_EQ(b.DeleteSubKey("C"), 0); },
         {{"key, names", false, kName, false}, {"subtree, names", true, kName, true},
          {"subtree, values", true, kLastSet, false}}},
        {"subkey tree deleted (its values go with it)",
         [&](RegistryKey& a, RegistryKey&, RegistryKey&) { ASSERT_EQ(a.DeleteTree("B"), 0); },
         {{"key, names", false, kName, true}, {"key, values", false, kLastSet, false},
          {"subtree, names", true, kName, true}, {"subtree, values", true, kLastSet, false}}},
        {"key emptied (its values one by one)",
         [&](RegistryKey& a, RegistryKey&, RegistryKey&) { ASSERT_EQ(a.DeleteTree(""), 0); },
         {{"key, values", false, kLastSet, true}, {"key, names", false, kName, true}}},
    };
    // Every row of every change gets a freshly built tree and new handles, since some changes
    // delete parts of the tree and an armed handle keeps its first filter.
    for (const auto& change : changes) {
        for (const FilterCase& testCase : change.cases) {
            SCOPED_TRACE(change.change + " / " + testCase.what);
            Key().DeleteTree("A").ignore();  // the previous case's tree, when there was one
            RegistryKey a;
            RegistryKey b;
            RegistryKey c;
            ASSERT_EQ(Key().Create("A", kKeyAllAccess, a), kErrorSuccess);
            ASSERT_EQ(Key().Create("A\\B", kKeyAllAccess, b), kErrorSuccess);
            ASSERT_EQ(Key().Create("A\\B\\C", kKeyAllAccess, c), kErrorSuccess);
            // The value in A gives the delete and emptying cases something to remove. The one in B
            // shows that values vanishing together with their key are not reported as value
            // changes.
            ASSERT_EQ(a.SetValue("v", kRegDword, NextData()), kErrorSuccess);
            ASSERT_EQ(b.SetValue("v", kRegDword, NextData()), kErrorSuccess);
            // Lets the reports of the preparation pass before arming, so that they cannot be taken
            // for the change under test.
            Settle();
            ManualResetEvent event;
            ASSERT_EQ(a.NotifyChange(testCase.subtree, testCase.filter, &event, true), kErrorSuccess);
            change.make(a, b, c);
            Settle();
            // No waiting is needed for either answer: the marker's report comes after that of the
            // change, so an event still unset here stays a real "not reported".
            EXPECT_EQ(event.IsSet(), testCase.reported);
        }
    }
}

TEST_F(RegistryNotifyTest, FiresOnceAndIsArmedAgainByCallingAgain) {
    ManualResetEvent event;
    ASSERT_EQ(Key().NotifyChange(false, kRegNotifyChangeLastSet, &event, true), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("v", kRegDword, NextData()), kErrorSuccess);
    ASSERT_TRUE(event.Wait(10s));
    // The event stays set until it is reset by hand; without this the check after the second write
    // would see the first report again.
    ASSERT_TRUE(event.Reset());
    ASSERT_EQ(Key().SetValue("v", kRegDword, NextData()), kErrorSuccess);
    Settle();
    EXPECT_FALSE(event.IsSet()) << "not armed any more";

    // The second write went unreported, and arming now must not bring it back. Only the third
    // write, made after this call, may set the event.
    ASSERT_EQ(Key().NotifyChange(false, kRegNotifyChangeLastSet, &event, true), kErrorSuccess);
    Settle();
    EXPECT_FALSE(event.IsSet()) << "the change before arming does not count";
    ASSERT_EQ(Key().SetValue("v", kRegDword, NextData()), kErrorSuccess);
    EXPECT_TRUE(event.Wait(10s));
}

TEST_F(RegistryNotifyTest, ChangesBeforeArmingDoNotCountEvenWhileTheKeyIsWatched) {
    ManualResetEvent early;
    ManualResetEvent late;
    ASSERT_EQ(Key().NotifyChange(false, kRegNotifyChangeLastSet, &early, true), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("v", kRegDword, NextData()), kErrorSuccess);
    // Same handle, filter and scope as early, with the write in between: early must be set by it
    // and late must not, although the key was being watched the whole time.
    ASSERT_EQ(Key().NotifyChange(false, kRegNotifyChangeLastSet, &late, true), kErrorSuccess);
    Settle();
    EXPECT_TRUE(early.IsSet());
    EXPECT_FALSE(late.IsSet());
}

// As on Windows, a key's first NotifyChange decides what the key watches; later calls arm more
// events for the same filter and scope.
TEST_F(RegistryNotifyTest, TheFirstArmingOfAKeyFixesWhatItWatches) {
    // A handle of its own, because the fixed choice belongs to the handle. The changes are made
    // through Key().
    RegistryKey watched;
    ASSERT_EQ(Key().Open("", kKeyRead, watched), kErrorSuccess);
    ManualResetEvent first;
    ManualResetEvent second;
    ASSERT_EQ(watched.NotifyChange(false, kRegNotifyChangeName, &first, true), kErrorSuccess);
    // Succeeds although its filter and scope are not taken: the event is simply armed for names of
    // the key alone, like the first.
    ASSERT_EQ(watched.NotifyChange(true, kRegNotifyChangeLastSet, &second, true), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("v", kRegDword, NextData()), kErrorSuccess);
    Settle();
    EXPECT_FALSE(first.IsSet());
    EXPECT_FALSE(second.IsSet()) << "the second filter was not taken";
    RegistryKey made;
    // A new direct subkey matches the filter of the first call, and both events were armed when it
    // came, so both are set.
    ASSERT_EQ(Key().Create("New", kKeyAllAccess, made), kErrorSuccess);
    EXPECT_TRUE(first.Wait(10s));
    EXPECT_TRUE(second.Wait(10s)) << "every armed event is set";

    // Armed again, still for names of the key alone.
    first.Reset();
    ASSERT_EQ(watched.NotifyChange(true, kRegNotifyChangeLastSet, &first, true), kErrorSuccess);
    // Three changes that a subtree watch for values or names would catch: a value in New, a value
    // of the key itself, and a key two levels down. None is a name directly under the watched key.
    ASSERT_EQ(made.SetValue("v", kRegDword, NextData()), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("v", kRegDword, NextData()), kErrorSuccess);
    // The result replaces the handle it was created from, so from here on made is New\Deeper; the
    // write to New has to come first.
    ASSERT_EQ(made.Create("Deeper", kKeyAllAccess, made), kErrorSuccess);
    Settle();
    EXPECT_FALSE(first.IsSet());
    ASSERT_EQ(Key().Create("Newer", kKeyAllAccess, made), kErrorSuccess);
    EXPECT_TRUE(first.Wait(10s));

    // Another key handle makes its own choice.
    RegistryKey other;
    ASSERT_EQ(Key().Open("", kKeyRead, other), kErrorSuccess);
    ManualResetEvent third;
    ASSERT_EQ(other.NotifyChange(false, kRegNotifyChangeLastSet, &third, true), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("v", kRegDword, NextData()), kErrorSuccess);
    EXPECT_TRUE(third.Wait(10s));

    // Without an event an asynchronous call has nothing to set, and it is refused even on a handle
    // that is already watching.
    EXPECT_EQ(other.NotifyChange(false, kRegNotifyChangeLastSet, nullptr, true), kErrorInvalidHandle);
}

TEST_F(RegistryNotifyTest, ClosingTheArmedKeySetsItsEvent) {
    RegistryKey watched;
    RegistryKey other;
    ASSERT_EQ(Key().Open("", kKeyRead, watched), kErrorSuccess);
    ASSERT_EQ(Key().Open("", kKeyRead, other), kErrorSuccess);
    ManualResetEvent event;
    ASSERT_EQ(watched.NotifyChange(false, kRegNotifyChangeLastSet, &event, true), kErrorSuccess);
    // This handle was never armed, so closing it must leave the watch of the other one alone.
    EXPECT_EQ(other.Close(), kErrorSuccess);
    Settle();
    EXPECT_FALSE(event.IsSet()) << "another handle of the same key";
    EXPECT_EQ(watched.Close(), kErrorSuccess);
    EXPECT_TRUE(event.Wait(10s));
}

TEST_F(RegistryNotifyTest, SubtreeWatchSeesKeysAddedAfterArming) {
    RegistryKey a;
    ASSERT_EQ(Key().Create("A", kKeyAllAccess, a), kErrorSuccess);
    ManualResetEvent event;
    // Settles the scope and filter of this handle for good; the loop arms it again with the same
    // ones.
    ASSERT_EQ(a.NotifyChange(true, kRegNotifyChangeLastSet, &event, true), kErrorSuccess);
    // Keys alone are no value change; a value in them is.
    // A name too long for a file name of its own arrives in another way on Linux.
    std::string longName = "Long";
    // Four bytes and 120 characters of two bytes each make 244 bytes of UTF-8, but only 124 UTF-16
    // units.
    for (int count = 0; count < 120; ++count) longName += "\xC3\xA9";
    for (const std::string& path : {std::string("New\\Deeper"), longName + "\\Deeper"}) {
        // Ten bytes are "Long" and three whole two-byte characters, so the trace does not cut a
        // character in half.
        SCOPED_TRACE(path.substr(0, 10));
        event.Reset();
        ASSERT_EQ(a.NotifyChange(true, kRegNotifyChangeLastSet, &event, true), kErrorSuccess);
        RegistryKey deeper;
        // Creates both levels in one call. Neither key existed when the watch was armed, yet the
        // value set in the lower one must be reported.
        ASSERT_EQ(a.Create(path, kKeyAllAccess, deeper), kErrorSuccess);
        Settle();
        EXPECT_FALSE(event.IsSet());
        ASSERT_EQ(deeper.SetValue("v", kRegDword, NextData()), kErrorSuccess);
        EXPECT_TRUE(event.Wait(10s));
    }
}

TEST_F(RegistryNotifyTest, SynchronousWaitReturnsAfterAChange) {
    // The changing thread gets its own handle, as the one of Key() is busy in the blocking call.
    RegistryKey writer;
    ASSERT_EQ(Key().Open("", kKeyAllAccess, writer), kErrorSuccess);
    std::atomic<bool> returned{false};
    std::thread changer([&] {
        // Gives the main thread time to enter the wait; a change made before that would not count.
        // The flag must still be unset afterwards, or the call did not block.
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(returned.load()) << "returned before the change";
        RegistryKey made;
        EXPECT_EQ(writer.Create("Level1\\Level2", kKeyAllAccess, made), kErrorSuccess);
    });
    EXPECT_EQ(Key().NotifyChange(true, kRegNotifyChangeName, nullptr, false), kErrorSuccess);
    returned = true;
    // Joined before writer and returned go out of scope, since the thread uses both by reference.
    changer.join();
}

TEST_F(RegistryNotifyTest, SynchronousWaitEndsWhenTheKeyIsClosed) {
    RegistryKey watched;
    ASSERT_EQ(Key().Open("", kKeyRead, watched), kErrorSuccess);
    std::atomic<bool> returned{false};
    std::thread closer([&] {
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(returned.load()) << "returned before the key was closed";
        // Closes the very handle the main thread is waiting on. The wait then ends with success,
        // not with an error, just as closing sets an armed event.
        EXPECT_EQ(watched.Close(), kErrorSuccess);
    });
    EXPECT_EQ(watched.NotifyChange(true, kRegNotifyChangeLastSet, nullptr, false), kErrorSuccess);
    returned = true;
    closer.join();
}

TEST_F(RegistryNotifyTest, ReportsChangesMadeByAnotherProcess) {
    RegistryKey made;
    ASSERT_EQ(Key().Create("A\\B\\C", kKeyAllAccess, made), kErrorSuccess);
    // The other process has no handle to start from, so it needs the full path from the root key.
    const std::string path = "HKCU\\" + KeyPath() + "\\A";
    const struct {
        std::string what;
        std::uint32_t filter;
        std::vector<std::string> arguments;
    } cases[] = {
        {"value set", kRegNotifyChangeLastSet, {"vdm-reg", "add", path + "\\B", "/v", "x", "/d", "1", "/f"}},
        {"subkey added", kRegNotifyChangeName, {"vdm-reg", "add", path + "\\B\\New", "/f"}},
        {"subkey two levels down deleted", kRegNotifyChangeName, {"vdm-reg", "delete", path + "\\B\\C", "/f"}},
    };
    // The rows share one tree and run in order: the first two leave B\C in place for the third to
    // delete.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        RegistryKey a;  // a handle of its own for each filter
        ASSERT_EQ(Key().Open("A", kKeyRead, a), kErrorSuccess);
        ManualResetEvent event;
        ASSERT_EQ(a.NotifyChange(true, testCase.filter, &event, true), kErrorSuccess);
        // The watch is armed before the program starts. Its exit code is checked first, so a
        // failed command shows its own output instead of a missing report.
        const ProcessResult result = RunProcess(BuiltProgram("vdm-reg"), testCase.arguments);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_TRUE(event.Wait(10s));
    }
}

}  // namespace
}  // namespace vdm::test
