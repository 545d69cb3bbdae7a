// CDriver over the Windows calls (CreateFileW, overlapped ReadFile/WriteFile, GetOverlappedResult,
// CancelIoEx, CloseHandle) against a named pipe in message mode that plays the driver's control
// file: what the driver would complete, the test's server thread completes.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/unique_handle.h"
#include "platform/devices/control_file.h"
#include "service/driver/driver.h"

namespace vdm::test {
namespace {

using namespace std::chrono_literals;
using platform::TransferDirection;

constexpr std::size_t kChunkBytes = 480 * 4;

// One pipe instance, waiting for the driver's single client.
class PipeDriver {
public:
    PipeDriver() {
        static int counter = 0;
        name_ = "\\\\.\\pipe\\vdm-control-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
        const std::wstring wide(name_.begin(), name_.end());
        pipe_.Reset(CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0,
                                     nullptr));
    }

    bool Valid() const { return static_cast<bool>(pipe_); }
    const std::string& Path() const { return name_; }

    // Opens the control file as the instance does and hands it to `driver`.
    bool Attach(service::CDriver& driver) {
        auto opened = platform::ControlFile::Open(name_);
        if (!opened) return false;
        // The client's open completed the connection; ConnectNamedPipe then says so.
        const BOOL connected = ConnectNamedPipe(pipe_.Get(), nullptr);
        if (!connected && GetLastError() != ERROR_PIPE_CONNECTED) return false;
        driver.Attach(std::move(*opened));
        return true;
    }

    // The next message the client wrote.
    std::vector<std::uint8_t> Receive() {
        std::vector<std::uint8_t> message(65536);
        DWORD read = 0;
        if (!ReadFile(pipe_.Get(), message.data(), static_cast<DWORD>(message.size()), &read, nullptr)) return {};
        message.resize(read);
        return message;
    }

    bool Send(const std::vector<std::uint8_t>& message) {
        DWORD written = 0;
        return WriteFile(pipe_.Get(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr) &&
               written == message.size();
    }

private:
    std::string name_;
    platform::UniqueHandle pipe_;
};

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

class DriverOverPipe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pipe_.Valid()) << GetLastError();
        ASSERT_TRUE(pipe_.Attach(driver_)) << GetLastError();
    }

    PipeDriver pipe_;
    service::CDriver driver_;
};

TEST_F(DriverOverPipe, WholeChunksMoveBothWays) {
    std::vector<std::uint8_t> chunk = Pattern(kChunkBytes, 1);
    EXPECT_TRUE(driver_.Transfer(TransferDirection::write, chunk));
    EXPECT_EQ(pipe_.Receive(), Pattern(kChunkBytes, 1));

    ASSERT_TRUE(pipe_.Send(Pattern(kChunkBytes, 9)));
    std::vector<std::uint8_t> read(kChunkBytes);
    EXPECT_TRUE(driver_.Transfer(TransferDirection::read, read));
    EXPECT_EQ(read, Pattern(kChunkBytes, 9));
}

TEST_F(DriverOverPipe, AShortReadCountsAsFailed) {
    ASSERT_TRUE(pipe_.Send(Pattern(kChunkBytes / 2, 3)));
    std::vector<std::uint8_t> read(kChunkBytes);
    EXPECT_FALSE(driver_.Transfer(TransferDirection::read, read));
    // A passing failure: the file stays open and the next chunk moves.
    EXPECT_TRUE(driver_.IsOpen());
    ASSERT_TRUE(pipe_.Send(Pattern(kChunkBytes, 4)));
    EXPECT_TRUE(driver_.Transfer(TransferDirection::read, read));
}

// A read the driver does not complete ends as soon as another thread cancels or closes.
TEST_F(DriverOverPipe, ABlockedReadEndsOnCancelAndOnClose) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "Close" : "Cancel");
        std::vector<std::uint8_t> read(kChunkBytes);
        auto transfer = std::async(std::launch::async, [&] { return driver_.Transfer(TransferDirection::read, read); });
        EXPECT_EQ(transfer.wait_for(200ms), std::future_status::timeout) << "nothing was sent: the read waits";
        if (close) {
            driver_.Close();
        } else {
            driver_.Cancel();
        }
        ASSERT_EQ(transfer.wait_for(5s), std::future_status::ready);
        EXPECT_FALSE(transfer.get());
        if (!close) {
            EXPECT_TRUE(driver_.IsClosing());
            EXPECT_FALSE(driver_.Transfer(TransferDirection::read, read)) << "closing: no new transfer starts";
            driver_.ClearClosing();
        }
    }
    EXPECT_FALSE(driver_.IsOpen());
}

}  // namespace
}  // namespace vdm::test
