// The administrator password that applies to a device: its own stored "AdminPassword" when it
// has one, else the global one, decrypted. The device configuration record's accessor is this
// rule; the caller copies the global value under its own lock and passes both values. Callable
// from any thread (the memory of values already reported has its own lock).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vdm::service {

// The password to set up, empty for none: when both values are empty (nothing is decrypted or
// logged), and for plain text typed into the registry (logged at VERB5 only). Nothing when the
// stored value cannot be used and the engine's account must stay as it is: a value that looks
// encrypted but fails its check (not made with this installation's key; logged at ERROR once per
// value), a value too long to decrypt, or a failure of the key setting or of the cipher (logged
// at ERROR every time).
std::optional<std::string> EffectiveAdminPassword(std::string_view deviceValue, std::string_view globalValue);

}  // namespace vdm::service
