// Whether the configuration store holds secrets encrypted with the installation's key setting: an
// "AdminPassword" of the global parameters or of a device under "instances" (HKEY_LOCAL_MACHINE)
// that looks encrypted. A new key setting must not be made while it does: every such secret would
// fail its check from then on. Reads the registry only; callable from any thread.
#pragma once

#include <expected>
#include <string>

namespace vdm::crypto {

// True when at least one such value is there; the error says what could not be read (a store
// that cannot be checked is no proof that nothing is encrypted).
std::expected<bool, std::string> StoreHoldsEncryptedSecrets();

}  // namespace vdm::crypto
