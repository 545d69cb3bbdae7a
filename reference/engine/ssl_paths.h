// The two environment variables that name the HTTPS certificate and key. The web servers read
// them at each start, on whatever thread starts them; a host may change them only while no
// instance exists, because setting a variable while another thread reads the environment is a
// data race. Each instance keeps the values it was created with and warns at its end when they
// changed in its lifetime, so a host that breaks the rule shows in the log.
#pragma once

#include <optional>
#include <string>

namespace vdm::refengine {

struct SslPaths {
    std::optional<std::string> certificate;  // SSL_CERTIFICATE_PATH; none when not set
    std::optional<std::string> privateKey;   // SSL_PRIVATE_PATH

    static SslPaths FromEnvironment();
};

// The names of the variables whose values differ, separated by " and "; empty when none.
std::string ChangedSslVariables(const SslPaths& before, const SslPaths& now);

}  // namespace vdm::refengine
