// The administrator account of an engine instance: the "_auth" request built from the device's
// password, and sending it.
#pragma once

#include <string>
#include <string_view>

#include "service/instance/engine_instance.h"

namespace vdm::service {

// With a password: the "admin" account set-up, granting visitors read access ("v") on the first
// set-up only. Without: the null account.
std::string BuildAuthRequest(std::string_view password, bool firstSetup);

// Sends the request through a new client of `engine`'s instance; the answer is not examined.
// Throws std::bad_alloc when the engine gives no client.
void SetupAuth(const tolvix::CInstance& engine, std::string_view password, bool firstSetup);

}  // namespace vdm::service
