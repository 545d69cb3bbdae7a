// The driver's side of one interface's control socket, played step by step by a test: for a
// transfer that must stay pending, an answer that comes late or too long, or a socket that closes
// at a chosen moment. It publishes the interface as the driver does (built in a "." folder, renamed
// into place) and speaks the wire format of devices/standin/wire_protocol.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/unique_fd.h"
#include "platform/devices/device_interface.h"
#include "platform/devices/standin/wire_protocol.h"

namespace vdm::test {

class ControlServer {
public:
    // Publishes the interface "\\?\ROOT#MEDIA#<number>#{control class}".
    explicit ControlServer(const std::string& number = "0000");
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    const std::string& SymbolicLink() const { return link_; }
    std::string ControlPath() const { return link_ + "\\Control"; }

    // Takes the next connection and answers it with openResult `status` (a refusal then hangs up).
    bool Accept(std::int32_t status = 0, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    struct Message {
        platform::stand_in::MessageHeader header;
        std::vector<std::uint8_t> payload;
    };
    // The client's next message; nothing on time-out or when its stream ended (see ClientEnded).
    std::optional<Message> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool ClientEnded() const { return ended_; }

    void Send(const platform::stand_in::MessageHeader& header, std::span<const std::uint8_t> payload = {});
    void Complete(std::uint32_t sequence, std::int32_t status, std::uint32_t size,
                  std::span<const std::uint8_t> payload = {});
    void Notify(platform::HandleEvent event);
    // Closes the connection.
    void HangUp();
    // Takes the interface's folder away as the driver does.
    void Withdraw();

private:
    std::string number_;
    std::string link_;
    platform::UniqueFd listening_;
    platform::UniqueFd connection_;
    bool ended_ = false;
};

}  // namespace vdm::test
