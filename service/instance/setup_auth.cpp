/*
 * Tells three password states apart: nothing sends no request, an empty one sends the null
 * account, and any other sets up the administrator.
 */
#include "service/instance/setup_auth.h"

#include "service/engine/json_escape.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {

std::string BuildAuthRequest(std::string_view password, bool firstSetup) {
    if (password.empty()) {
        return R"({"_auth":{"init":{"setup_account":null}}})";
    }
    std::string request = R"({"_auth":{"init":{"setup_account":{"user":"admin","secret_clear":")";
    // Escaped, since a quote in the password would otherwise end the JSON string early.
    request += EscapeForJsonString(password);
    request += R"("},"setup_is_admin":true)";
    if (firstSetup) {
        request += R"(,"unlogged_access":"v")";
    }
    // Closes init, _auth and the root; setup_account is already closed.
    request += "}}}";
    return request;
}

void SetupAuth(const tolvix::CInstance& engine, const std::optional<std::string>& password, bool firstSetup) {
    if (!password) {
        LOG_VERB << "The engine's administrator account is left as it was";
        return;
    }
    const auto client = engine.NewClient();
    static_cast<void>(client->ProcessJson(BuildAuthRequest(*password, firstSetup)));
}

}  // namespace vdm::service
