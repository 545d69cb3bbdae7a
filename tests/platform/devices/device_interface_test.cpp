// Device interfaces: the list of a class and the notifications of their arrival and removal. Linux:
// the test publishes and withdraws interface folders exactly as the reference driver does (built
// in a "." folder, renamed into place; renamed out of sight, then deleted).
#include "platform/devices/device_interface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/devices/device_fixture.h"

#ifndef _WIN32
#include <fstream>

#include "platform/devices/standin/wire_protocol.h"
#endif

namespace vdm::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;

// Stands apart from kControlClass: the empty-list test relies on nothing being published under it,
// and the arrivals test uses it as the other class whose folders must not be reported.
constexpr Guid kUnknownClass{0x0badf00d, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST_F(DeviceTest, AClassWithoutInterfacesHasTheEmptyList) {
    const auto size = DeviceInterfaceListSize(kUnknownClass);
#ifdef _WIN32
    // Only a failure under Wine is skipped; on Windows itself the same failure goes on to the
    // assertion below.
    if (!size && RunningUnderWine()) GTEST_SKIP() << "Wine's cfgmgr32 lists no interfaces: " << size.error();
#endif
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, 1u) << "only the closing null";
    const auto list = DeviceInterfaceList(kUnknownClass, *size);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(*list, std::vector<std::string>{});
}

TEST_F(DeviceTest, RegisteringForAClassNotificationWorksOrIsMissing) {
    auto registration = InterfaceNotification::Register(kUnknownClass, [](InterfaceEvent, const std::string&) {});
#ifdef _WIN32
    if (!registration && registration.error() == kCrCallNotImplemented) {
        GTEST_SKIP() << "this system's cfgmgr32 has no CM_Register_Notification (Wine)";
    }
#endif
    ASSERT_TRUE(registration) << registration.error();
    // Checked after the skip above, so the code can only come from the null callback and not from
    // a system that lacks the call.
    EXPECT_EQ(CodeOf(InterfaceNotification::Register(kUnknownClass, nullptr)), kCrInvalidPointer);
}

#ifndef _WIN32

// The backslashes are ordinary file name characters on Linux, so the whole link serves as the name
// of a single folder.
std::string Link(const std::string& number) { return "\\\\?\\ROOT#MEDIA#" + number + "#" + ToString(kControlClass); }

// Asked anew on each call, because the system root differs from test to test.
std::filesystem::path ClassFolder() { return stand_in::InterfaceClassFolder(kControlClass); }

// The rename stays within one folder and is a single step, so a watcher sees the link appear with
// its Control file already inside. The class folder is made on the way if it does not exist yet.
void Publish(const std::string& number) {
    const std::filesystem::path building = ClassFolder() / (".new-" + number);
    std::filesystem::create_directories(building);
    // The temporary stream closes at the end of this statement, so the file exists before the
    // folder gets its visible name.
    std::ofstream(building / "Control") << "";
    std::filesystem::rename(building, ClassFolder() / Link(number));
}

// Renaming first makes the link vanish in one step; deleting it under its visible name would show
// a half-emptied folder for a while. The link must have been published, as the rename throws
// otherwise.
void Withdraw(const std::string& number) {
    const std::filesystem::path gone = ClassFolder() / (".gone-" + number);
    std::filesystem::rename(ClassFolder() / Link(number), gone);
    std::filesystem::remove_all(gone);
}

// What a registration's callback saw, in order.
class Recorder {
public:
    // The callback keeps a pointer to this recorder, so the recorder must outlive the
    // registration; the tests declare it first for that reason. It runs on the notification's
    // thread, hence the mutex around the events.
    InterfaceNotification::Callback Callback() {
        return [this](InterfaceEvent event, const std::string& link) {
            const std::lock_guard lock(mutex_);
            events_.emplace_back(event, link);
            changed_.notify_all();
        };
    }
    // The events once there are `count` of them (or what came within the time-out).
    std::vector<std::pair<InterfaceEvent, std::string>> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The condition is checked before sleeping, so events that came before this call count
        // too. After a time-out the shorter list is returned and the caller's comparison fails.
        changed_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
        return events_;
    }
    // Does not wait, so it proves that nothing more came only after something else has shown the
    // change was handled.
    std::size_t Count() {
        const std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<InterfaceEvent, std::string>> events_;
};

TEST_F(DeviceTest, TheListHoldsThePublishedInterfacesSortedWithTheirUtf16Size) {
    // Published in reverse, so a list in order of creation would not match the expected one.
    Publish("0001");
    Publish("0000");
    // Neither a folder being built nor a plain file is an interface.
    std::filesystem::create_directories(ClassFolder() / ".new-0002");
    std::ofstream(ClassFolder() / "stray-file") << "";

    const std::vector<std::string> expected = {Link("0000"), Link("0001")};
    // Both links have the same length because their numbers have four digits, so twice the size of
    // one covers the two.
    const auto size = DeviceInterfaceListSize(kControlClass);
    ASSERT_TRUE(size);
    // Each path with its null, then the closing null.
    EXPECT_EQ(*size, 2 * (Link("0000").size() + 1) + 1);
    EXPECT_EQ(DeviceInterfaceList(kControlClass, *size), expected);

    // A list that grew since its size was asked does not fit.
    Publish("0003");
    // Three links need 3 * (length + 1) + 1 units, while the size still holds room for two.
    EXPECT_EQ(CodeOf(DeviceInterfaceList(kControlClass, *size)), kCrBufferSmall);
    Withdraw("0001");
    Withdraw("0003");
    // One link in room for two: a buffer larger than needed is accepted and adds no empty entries.
    EXPECT_EQ(DeviceInterfaceList(kControlClass, *size), std::vector<std::string>{Link("0000")});
}

// The first literal is split after \xA9 because the D that follows is a hex digit and would be
// read as part of the escape.
TEST_F(DeviceTest, SizesCountUtf16Units) {
    // "é" is two UTF-8 bytes and one UTF-16 unit; "𝄞" four bytes and two units.
    for (const std::string name : {"\\\\?\\ROOT#M\xC3\xA9"
                                   "DIA#0000#x",
                                   "\\\\?\\ROOT#\xF0\x9D\x84\x9E#0000#x"}) {
        std::filesystem::create_directories(ClassFolder() / name);
    }
    // Plain letters take the place of the units: "e" for the one unit, "xx" for the pair. That
    // gives 22 + 19 + 1 = 42, where counting UTF-8 bytes would give 23 + 21 + 1 = 45.
    const std::size_t units =
        (std::string("\\\\?\\ROOT#MeDIA#0000#x").size() + 1) + (std::string("\\\\?\\ROOT#xx#0000#x").size() + 1) + 1;
    EXPECT_EQ(DeviceInterfaceListSize(kControlClass), units);
}

TEST_F(DeviceTest, ArrivalsAndRemovalsOfTheClassAreReported) {
    Recorder recorder;
    auto registration = InterfaceNotification::Register(kControlClass, recorder.Callback());
    ASSERT_TRUE(registration) << registration.error();
    // Checked before the first Publish, which would make the folder itself.
    EXPECT_TRUE(std::filesystem::is_directory(ClassFolder())) << "the class folder is made for the watch";

    Publish("0000");
    Publish("0001");
    Withdraw("0000");
    // Hidden folders and folders of another class tell nothing.
    std::filesystem::create_directories(ClassFolder() / ".scratch");
    std::filesystem::create_directories(stand_in::InterfaceClassFolder(kUnknownClass) / "other");
    // A real removal after the noise: a report of the hidden folder or of the other class would
    // take the fourth place and break the comparison.
    Withdraw("0001");

    const std::vector<std::pair<InterfaceEvent, std::string>> expected = {
        {InterfaceEvent::arrival, Link("0000")},
        {InterfaceEvent::arrival, Link("0001")},
        {InterfaceEvent::removal, Link("0000")},
        {InterfaceEvent::removal, Link("0001")},
    };
    EXPECT_EQ(recorder.WaitFor(4), expected);
}

TEST_F(DeviceTest, NoCallbackRunsOnceTheRegistrationIsGone) {
    Recorder first;
    Recorder second;
    auto registration = InterfaceNotification::Register(kControlClass, first.Callback());
    ASSERT_TRUE(registration);
    Publish("0000");
    // Waiting here settles the first recorder at one event before its registration ends, so a
    // later second event could only be the removal.
    ASSERT_EQ(first.WaitFor(1).size(), 1u);
    registration->reset();

    // The second registration's event shows the change has been seen by now.
    auto later = InterfaceNotification::Register(kControlClass, second.Callback());
    ASSERT_TRUE(later);
    Withdraw("0000");
    ASSERT_EQ(second.WaitFor(1).size(), 1u);
    EXPECT_EQ(first.Count(), 1u);
}

TEST_F(DeviceTest, ARegistrationMayEndFromItsOwnCallback) {
    std::mutex mutex;
    std::condition_variable ended;
    std::unique_ptr<InterfaceNotification> registration;
    bool done = false;
    auto registered = InterfaceNotification::Register(kControlClass, [&](InterfaceEvent, const std::string&) {
        // Taken out under the lock but destroyed after it is released, so the registration does
        // not end while the mutex is held.
        std::unique_ptr<InterfaceNotification> mine;
        {
            const std::lock_guard lock(mutex);
            mine = std::move(registration);
        }
        mine.reset();  // on the notification's own thread
        const std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    });
    ASSERT_TRUE(registered);
    {
        // Handed over before anything is published, so the callback finds the registration in
        // place when it runs.
        const std::lock_guard lock(mutex);
        registration = std::move(*registered);
    }
    Publish("0000");
    std::unique_lock lock(mutex);
    // A callback that never gets past ending its own registration fails this expectation after 10
    // seconds instead of blocking the wait forever.
    EXPECT_TRUE(ended.wait_for(lock, 10s, [&] { return done; }));
}

TEST_F(DeviceTest, AClassFolderThatCanNotBeMadeFailsTheRegistration) {
    std::filesystem::create_directories(Root() / "run");
    // A plain file in the way stops even root, whom folder permissions would not.
    std::ofstream(Root() / "run" / "vdm") << "a file where the folder goes";
    EXPECT_EQ(CodeOf(InterfaceNotification::Register(kControlClass, [](InterfaceEvent, const std::string&) {})),
              kCrFailure);
}

#endif

}  // namespace
}  // namespace vdm::test
