// The administrator account of an engine instance: the "_auth" request built from the device's
// password, and sending it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/instance/engine_instance.h"

namespace vdm::service {

// With a password: the "admin" account set-up, granting visitors read access ("v") on the first
// set-up only. Without: the null account.
std::string BuildAuthRequest(std::string_view password, bool firstSetup);

// Sends the request through a new client of `engine`'s instance; the answer is not examined.
// Without a usable password (nothing: the stored one could not be decrypted) nothing is sent: the
// account stays as the engine keeps it ("auth.json" untouched), rather than opening it to visitors
// and refusing the administrator's real password. Throws std::bad_alloc when the engine gives no
// client.
void SetupAuth(const tolvix::CInstance& engine, const std::optional<std::string>& password, bool firstSetup);

}  // namespace vdm::service
