/*
 * Reads the certificate and key paths from the environment and names the variables that differ
 * between two such readings.
 */
#include "reference/engine/ssl_paths.h"

#include <cstdlib>

namespace vdm::refengine {
namespace {

constexpr const char* kSslCertificateVariable = "SSL_CERTIFICATE_PATH";
constexpr const char* kSslPrivateKeyVariable = "SSL_PRIVATE_PATH";

std::optional<std::string> ReadSslVariable(const char* name) {
    const char* value = std::getenv(name);
    // Unset and set but empty stay apart, so going from one to the other counts as a change in
    // ChangedSslVariables.
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

SslPaths SslPaths::FromEnvironment() {
    return {ReadSslVariable(kSslCertificateVariable), ReadSslVariable(kSslPrivateKeyVariable)};
}

std::string ChangedSslVariables(const SslPaths& before, const SslPaths& now) {
    std::string names;
    if (before.certificate != now.certificate) {
        names = kSslCertificateVariable;
    }
    if (before.privateKey != now.privateKey) {
        names += names.empty() ? "" : " and ";
        names += kSslPrivateKeyVariable;
    }
    return names;
}

}  // namespace vdm::refengine
