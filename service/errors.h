// Errors the service raises rather than reports. Each carries a fixed message (what()) and the
// code that explains it; code that reports them shows the message only.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "platform/core/system_error.h"

namespace vdm::service {

// A registry call failed, with the status it reported.
class RegistryError : public std::runtime_error {
public:
    RegistryError(const char* message, platform::SystemError error) : std::runtime_error(message), error_(error) {}
    platform::SystemError Code() const noexcept { return error_; }

private:
    platform::SystemError error_;
};

// An event could not be waited for, set or reset; the code is the wait result or the system's
// error code, as told at each throw.
class EventError : public std::runtime_error {
public:
    EventError(const char* message, std::int32_t code) : std::runtime_error(message), code_(code) {}
    std::int32_t Code() const noexcept { return code_; }

private:
    std::int32_t code_;
};

}  // namespace vdm::service
