// Asking the running reference driver, over its request socket, to remove a device
// (devices/standin/wire_protocol.h: removeDevice, answered by removeResult).
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/core/system_error.h"

namespace vdm::platform::driver_request {

struct RemovalOutcome {
    enum class Kind {
        noDriver,    // nothing listens on the request socket
        answered,    // `status` and `installFlags` hold the driver's answer
        unanswered,  // the driver closed the connection or did not answer in time
    };
    Kind kind = Kind::noDriver;
    SystemError status;
    std::uint32_t installFlags = 0;
};

// Sends removeDevice for `instanceId` and waits up to `timeout` for the answer.
RemovalOutcome RequestRemoval(std::string_view instanceId, std::chrono::milliseconds timeout);

}  // namespace vdm::platform::driver_request
