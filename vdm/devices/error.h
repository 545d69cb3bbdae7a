// The device manager's error value: one text, shown to the user as it is (the pages match some of
// them, "already exist" among them).
#pragma once

#include <string>

namespace vdm::devices {

struct DeviceError {
    std::string text;

    friend bool operator==(const DeviceError&, const DeviceError&) = default;
};

}  // namespace vdm::devices
