// A self-signed certificate and its private key for 127.0.0.1, made with OpenSSL for the HTTPS
// tests (Linux builds only: the Windows engine has no HTTPS).
#pragma once

#include <filesystem>

namespace vdm::refengine::test {

struct TlsFiles {
    std::filesystem::path certificate;
    std::filesystem::path privateKey;
};

// Writes "certificate.pem" and "key.pem" into `folder`; throws std::runtime_error on failure.
TlsFiles MakeSelfSignedFiles(const std::filesystem::path& folder);

}  // namespace vdm::refengine::test
