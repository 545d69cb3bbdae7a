// The administrator password that applies to a device: its own stored "AdminPassword" when it
// has one, else the global one, decrypted. The device configuration record's accessor is this
// rule; the caller copies the global value under its own lock and passes both values.
#pragma once

#include <string>
#include <string_view>

namespace vdm::service {

// Empty when both values are empty (nothing is decrypted or logged) and when decryption fails:
// a value that is not encrypted logs at VERB5 only, any other failure also at ERROR.
std::string EffectiveAdminPassword(std::string_view deviceValue, std::string_view globalValue);

}  // namespace vdm::service
