// A device's control file. On both targets: opening one that is not there. Linux: the client
// against the driver's side of the socket played step by step (tests/platform/devices/control_server.h),
// so that a transfer stays pending, answers come late, too long or never, and the socket closes
// at a chosen moment.
#include "platform/devices/control_file.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/system_error.h"
#include "tests/platform/devices/device_fixture.h"

#ifndef _WIN32
#include "tests/platform/devices/control_server.h"
#include "tests/platform/devices/handle_events.h"
#endif

namespace vdm::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;

TEST_F(DeviceTest, OpeningAControlFileThatIsNotThereFails) {
    // Instance 9999 is not published by this test, so the path has the right shape for a control
    // file but leads to no interface.
    const std::string link = "\\\\?\\ROOT#MEDIA#9999#" + ToString(kControlClass);
    const auto file = ControlFile::Open(link + "\\Control");
    ASSERT_FALSE(file);
#ifdef _WIN32
    // The interface's own part of the path is not there: Windows may say so of the path.
    EXPECT_TRUE(file.error() == kErrorFileNotFound || file.error() == kErrorPathNotFound) << file.error();
#else
    EXPECT_EQ(file.error(), kErrorFileNotFound);
#endif
}

#ifndef _WIN32

using stand_in::MessageType;

// Gives each test a published interface and, after OpenFile, one connected client. The test body
// plays both sides on one thread, the client through file_ and the driver through server_, so
// requests and answers happen in the order they are written.
class ControlFileTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        server_ = std::make_unique<ControlServer>();
    }
    // Undoes SetUp in reverse: the server's destructor still renames and removes its own folder,
    // so it has to run before the base fixture gives up its folders.
    void TearDown() override {
        file_.reset();
        server_.reset();
        DeviceTest::TearDown();
    }

    // Opens the file while the server accepts it.
    void OpenFile() {
        // Open waits for the answer that Accept sends, so it needs a thread of its own. The
        // explicit launch::async matters: a deferred call would start only in get(), after Accept
        // had already waited in vain for a connection.
        auto opened = std::async(std::launch::async, [&] { return ControlFile::Open(server_->ControlPath()); });
        ASSERT_TRUE(server_->Accept());
        auto file = opened.get();
        ASSERT_TRUE(file) << file.error();
        file_ = std::move(*file);
    }

    // The next request, which must be of `type`.
    ControlServer::Message Expect(MessageType type) {
        auto message = server_->Receive();
        // EXPECT rather than ASSERT, since ASSERT works only in functions returning void. After a
        // failure the caller gets an empty Message and can still read its fields.
        EXPECT_TRUE(message) << "no request came";
        if (!message) return {};
        EXPECT_EQ(message->header.type, type);
        EXPECT_EQ(message->header.magic, stand_in::kMagic);
        return *message;
    }

    std::unique_ptr<ControlServer> server_;
    std::unique_ptr<ControlFile> file_;
    // Stays set once a transfer has ended, so a test resets it before it starts the next one.
    // TearDown ends file_ before the members are destroyed, so the event outlives the file that
    // may still signal it.
    ManualResetEvent done_;
};

TEST_F(ControlFileTest, PathsThatNameNoInterfaceAreNotFound) {
    const std::string link = server_->SymbolicLink();
    // Each path spoils the form "link\Control" in one place: no file name, another name, a forward
    // slash, no link, a link without its class, a class that is no GUID, and a name with a valid
    // class that does not begin like an interface.
    for (const std::string& path :
         {link, link + "\\Other", link + "/Control", std::string("\\Control"),
          std::string("\\\\?\\ROOT#MEDIA#0000\\Control"), std::string("\\\\?\\ROOT#MEDIA#0000#{not-a-guid}\\Control"),
          std::string("..#") + ToString(kControlClass) + "\\Control"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(CodeOf(ControlFile::Open(path)), kErrorFileNotFound);
    }
}

TEST_F(ControlFileTest, TheDriversRefusalsComeBackAsTheirCodes) {
    {
        auto opened = std::async(std::launch::async, [&] { return ControlFile::Open(server_->ControlPath()); });
        // Accept returns true for a refusal too, because a client was taken and answered. The
        // server hangs up right after the answer, and the client must report the code it was sent,
        // not the closed connection.
        ASSERT_TRUE(server_->Accept(kErrorSharingViolation));
        EXPECT_EQ(CodeOf(opened.get()), kErrorSharingViolation);
    }
    {
        // Hanging up before answering: the device went away meanwhile.
        auto opened = std::async(std::launch::async, [&] { return ControlFile::Open(server_->ControlPath()); });
        // The pause makes it likely that the client has connected and is waiting for its answer
        // when the listening socket closes. If Open runs later, it finds no interface; the same
        // code is expected either way.
        std::this_thread::sleep_for(10ms);
        server_->Withdraw();
        EXPECT_EQ(CodeOf(opened.get()), kErrorFileNotFound);
    }
}

TEST_F(ControlFileTest, AReadLandsInTheCallersBuffer) {
    OpenFile();
    std::array<std::uint8_t, 16> buffer{};
    ASSERT_TRUE(file_->StartTransfer(TransferDirection::read, buffer, done_));
    const auto request = Expect(MessageType::read);
    EXPECT_EQ(request.header.size, 16u);
    EXPECT_EQ(request.header.payloadBytes, 0u);
    EXPECT_FALSE(done_.IsSet()) << "pending until the driver answers";

    std::array<std::uint8_t, 16> samples{};
    // The values run from 1 to 16, so the final comparison cannot pass on a buffer still holding
    // its initial zeros.
    std::iota(samples.begin(), samples.end(), std::uint8_t{1});
    server_->Complete(request.header.sequence, 0, 16, samples);
    EXPECT_TRUE(done_.Wait(10s));
    EXPECT_EQ(file_->TransferResult(), 16u);
    EXPECT_EQ(buffer, samples);
}

TEST_F(ControlFileTest, AWriteSendsTheCallersBytes) {
    OpenFile();
    std::array<std::uint8_t, 12> samples{};
    std::iota(samples.begin(), samples.end(), std::uint8_t{7});
    ASSERT_TRUE(file_->StartTransfer(TransferDirection::write, samples, done_));
    const auto request = Expect(MessageType::write);
    EXPECT_EQ(request.header.size, 12u);
    EXPECT_EQ(request.payload, std::vector<std::uint8_t>(samples.begin(), samples.end()));
    server_->Complete(request.header.sequence, 0, 12);
    // There is no wait on done_ first: TransferResult itself blocks until the transfer has ended.
    EXPECT_EQ(file_->TransferResult(), 12u);
}

TEST_F(ControlFileTest, TransfersFailWithTheDriversCodeOrLocally) {
    OpenFile();
    EXPECT_EQ(CodeOf(file_->TransferResult()), kErrorInvalidParameter) << "none started yet";
    // Seven bytes still reach the driver: the client sends the odd size on, and the refusal below
    // comes from the server's answer.
    std::array<std::uint8_t, 7> odd{};
    ASSERT_TRUE(file_->StartTransfer(TransferDirection::read, odd, done_));
    const auto request = Expect(MessageType::read);
    // The refused second start must leave the first one pending, since the completion sent next
    // still has to end it.
    EXPECT_EQ(CodeOf(file_->StartTransfer(TransferDirection::read, odd, done_)), kErrorBusy)
        << "one transfer at a time";
    server_->Complete(request.header.sequence, kErrorInvalidParameter, 0);
    EXPECT_EQ(CodeOf(file_->TransferResult()), kErrorInvalidParameter);

    std::vector<std::uint8_t> huge(stand_in::kMaximumPayload + 4);
    done_.Reset();
    // Four bytes over the payload limit: the code comes from StartTransfer itself, with no answer
    // played by the server.
    EXPECT_EQ(CodeOf(file_->StartTransfer(TransferDirection::write, huge, done_)), kErrorInvalidParameter);
}

TEST_F(ControlFileTest, MoreBytesThanAskedForFailTheRead) {
    OpenFile();
    std::array<std::uint8_t, 8> buffer{};
    ASSERT_TRUE(file_->StartTransfer(TransferDirection::read, buffer, done_));
    const auto request = Expect(MessageType::read);
    const std::array<std::uint8_t, 12> tooMany{};
    // Twelve bytes answer a read of eight. The client has to fail the read as a whole, neither
    // writing past the buffer nor reporting a shortened success.
    server_->Complete(request.header.sequence, 0, 12, tooMany);
    EXPECT_EQ(CodeOf(file_->TransferResult()), kErrorGenFailure);
}

TEST_F(ControlFileTest, CancellingEndsTheReadAtOnceAndDropsItsLateAnswer) {
    OpenFile();
    std::array<std::uint8_t, 8> buffer{};
    buffer.fill(0xEE);
    ASSERT_TRUE(file_->StartTransfer(TransferDirection::read, buffer, done_));
    const auto request = Expect(MessageType::read);

    // The server has taken the request and sent nothing, so both the set event and the abort code
    // can only come from the client's side.
    file_->CancelAll();
    EXPECT_TRUE(done_.IsSet()) << "ended before the driver said anything";
    EXPECT_EQ(CodeOf(file_->TransferResult()), kErrorOperationAborted);
    const auto cancel = Expect(MessageType::cancel);
    // The cancel carries the sequence of the read it ends, which is how the driver knows which
    // transfer is meant.
    EXPECT_EQ(cancel.header.sequence, request.header.sequence);

    // The driver's answer to the cancelled read comes late, with bytes, while the next read
    // waits: it neither completes that read nor lands in its buffer.
    done_.Reset();
    ASSERT_TRUE(file_->StartTransfer(TransferDirection::read, buffer, done_));
    const auto next = Expect(MessageType::read);
    // A new transfer gets a higher sequence, and that number alone tells the two answers below
    // apart: both are successful and eight bytes long.
    EXPECT_GT(next.header.sequence, request.header.sequence);
    const std::array<std::uint8_t, 8> stale = {1, 1, 1, 1, 1, 1, 1, 1};
    server_->Complete(request.header.sequence, 0, 8, stale);
    const std::array<std::uint8_t, 8> fresh = {2, 2, 2, 2, 2, 2, 2, 2};
    server_->Complete(next.header.sequence, 0, 8, fresh);
    EXPECT_EQ(file_->TransferResult(), 8u);
    EXPECT_EQ(buffer, fresh);

    // Nothing pending: a cancel tells the driver nothing.
    file_->CancelAll();
    // Here the time-out is the expected outcome, so it is kept short instead of the default ten
    // seconds.
    EXPECT_FALSE(server_->Receive(50ms));
}

TEST_F(ControlFileTest, TheDeviceGoingAwayFailsThePendingTransferAndTheNextOnes) {
    OpenFile();
    HandleEvents events;
    ASSERT_TRUE(file_->RegisterHandleNotification(events.Callback()));
    std::array<std::uint8_t, 8> buffer{};
    ASSERT_TRUE(file_->StartTransfer(TransferDirection::read, buffer, done_));
    // Taking the request first makes sure that the read has reached the driver and is unanswered
    // when the connection closes.
    Expect(MessageType::read);
    server_->HangUp();
    EXPECT_EQ(CodeOf(file_->TransferResult()), kErrorDevNotExist);
    done_.Reset();
    // The loss of the device lasts: a new transfer is refused at its start, with the same code
    // that ended the pending one.
    EXPECT_EQ(CodeOf(file_->StartTransfer(TransferDirection::read, buffer, done_)), kErrorDevNotExist);
    EXPECT_EQ(events.Settle(0), std::vector<HandleEvent>{}) << "no query-remove came, so no removal is reported";
}

TEST_F(ControlFileTest, HandleNotificationsArriveInOrderUntilUnregistered) {
    OpenFile();
    HandleEvents events;
    ASSERT_TRUE(file_->RegisterHandleNotification(events.Callback()));
    // A refused null callback leaves the first registration in force: the three events sent next
    // still have to reach it.
    EXPECT_EQ(CodeOf(file_->RegisterHandleNotification(nullptr)), kCrInvalidPointer);
    server_->Notify(HandleEvent::queryRemove);
    server_->Notify(HandleEvent::queryRemoveFailed);
    server_->Notify(HandleEvent::customEvent);
    const std::vector<HandleEvent> expected = {HandleEvent::queryRemove, HandleEvent::queryRemoveFailed,
                                               HandleEvent::customEvent};
    EXPECT_EQ(events.WaitFor(3), expected);

    file_->UnregisterHandleNotification();
    // This fourth notification has to be dropped, so the count checked at the end stays at three.
    server_->Notify(HandleEvent::queryRemove);
    // A transfer's answer after the notification shows the reader has passed it.
    std::array<std::uint8_t, 4> buffer{};
    ASSERT_TRUE(file_->StartTransfer(TransferDirection::read, buffer, done_));
    const std::array<std::uint8_t, 4> samples = {1, 2, 3, 4};
    server_->Complete(Expect(MessageType::read).header.sequence, 0, 4, samples);
    EXPECT_EQ(file_->TransferResult(), 4u);
    EXPECT_EQ(events.Settle(3).size(), 3u);
}

TEST_F(ControlFileTest, ClosingTheHandleKeepsTheRemovalsLaterNotifications) {
    OpenFile();
    HandleEvents events;
    ASSERT_TRUE(file_->RegisterHandleNotification(events.Callback()));
    std::array<std::uint8_t, 4> buffer{};
    ASSERT_TRUE(file_->StartTransfer(TransferDirection::read, buffer, done_));
    Expect(MessageType::read);
    server_->Notify(HandleEvent::queryRemove);
    // Waits until the callback has seen the query, so that Close below happens in the middle of a
    // removal.
    ASSERT_EQ(events.WaitFor(1).size(), 1u);

    // Close ends the pending read as CancelAll does, cancel message included, but keeps the
    // registration. Only the client's sending direction ends: the server can still notify over the
    // same connection afterwards.
    file_->Close();
    EXPECT_EQ(CodeOf(file_->TransferResult()), kErrorOperationAborted);
    Expect(MessageType::cancel);
    // The driver sees the handle's close as the end of the stream.
    EXPECT_FALSE(server_->Receive());
    // Receive returns nothing on a time-out as well, so ClientEnded is what proves that the stream
    // ended.
    EXPECT_TRUE(server_->ClientEnded());
    done_.Reset();
    // A handle closed by its owner gives kErrorInvalidHandle, unlike a lost device, which gives
    // kErrorDevNotExist.
    EXPECT_EQ(CodeOf(file_->StartTransfer(TransferDirection::read, buffer, done_)), kErrorInvalidHandle);

    server_->Notify(HandleEvent::removePending);
    server_->HangUp();
    const std::vector<HandleEvent> expected = {HandleEvent::queryRemove, HandleEvent::removePending};
    EXPECT_EQ(events.Settle(2), expected) << "the driver reported the outcome: nothing is added";
}

TEST_F(ControlFileTest, ASocketEndingAfterQueryRemoveCompletesTheRemoval) {
    // When the stream ends, the client adds removeComplete only if a queryRemove still has no
    // outcome. The first case therefore sends one event and sees two. In the second the veto
    // settles the query, and in the third the driver reports the completion itself, so two events
    // stay two.
    const struct {
        const char* name;
        std::vector<HandleEvent> sent;
        std::vector<HandleEvent> seen;
    } cases[] = {
        {"query-remove then the end",
         {HandleEvent::queryRemove},
         {HandleEvent::queryRemove, HandleEvent::removeComplete}},
        {"vetoed, then the end",
         {HandleEvent::queryRemove, HandleEvent::queryRemoveFailed},
         {HandleEvent::queryRemove, HandleEvent::queryRemoveFailed}},
        {"reported by the driver",
         {HandleEvent::queryRemove, HandleEvent::removeComplete},
         {HandleEvent::queryRemove, HandleEvent::removeComplete}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        OpenFile();
        HandleEvents events;
        ASSERT_TRUE(file_->RegisterHandleNotification(events.Callback()));
        for (const HandleEvent event : testCase.sent) server_->Notify(event);
        // Nothing waits for the events before the close: those still unread in the socket have to
        // be delivered all the same, ahead of any added removeComplete.
        file_->Close();
        server_->HangUp();
        EXPECT_EQ(events.Settle(testCase.seen.size()), testCase.seen);
        // Ends the file while this round's `events` is still alive, and before the next round
        // opens another one on the same server.
        file_.reset();
    }
}

TEST_F(ControlFileTest, TheFileMayEndFromItsOwnHandleCallback) {
    OpenFile();
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    // The file is destroyed by the thread that is running this callback, so its destructor must
    // not wait for that thread: it would wait for itself. The callback goes on using its captures
    // afterwards, so the callable has to outlive the file as well.
    ASSERT_TRUE(file_->RegisterHandleNotification([&](HandleEvent) {
        std::unique_ptr<ControlFile> mine;
        {
            const std::lock_guard lock(mutex);
            // Only the move happens under the mutex; the destruction runs after it is released, so
            // no lock is held while the file shuts down.
            mine = std::move(file_);
        }
        mine.reset();  // on the reader thread
        const std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    }));
    server_->Notify(HandleEvent::queryRemove);
    std::unique_lock lock(mutex);
    // The predicate covers a callback that finished before this wait began, whose notify_all
    // nobody heard.
    EXPECT_TRUE(ended.wait_for(lock, 10s, [&] { return done; }));
    EXPECT_FALSE(server_->Receive());
    EXPECT_TRUE(server_->ClientEnded()) << "the handle was closed";
}

#endif

}  // namespace
}  // namespace vdm::test
