// The manager's parameter records: the global ones (HKLM, shared with the service), their form
// exchanged with the pages, and the per-user display parameters of the pages (HKCU). Registry
// names and JSON keys are the field names; the field lists below are the order in which the
// registry mapper loads and saves them.
#pragma once

#include <string>
#include <tuple>
#include <type_traits>

#include "tools/crypto/password_encrypted.h"
#include "tools/crypto/web_password_encrypted_hidden.h"
#include "tools/winregistry/record.h"

namespace vdm::parameters {

struct Parameters {
    crypto::PasswordEncrypted AdminPassword;
    std::string SSLCertificate;
    std::string SSLPrivate;
    std::string Groups;
    bool StartupCheckUpdate = false;

    friend bool operator==(const Parameters&, const Parameters&) = default;
};

constexpr auto RegistryFields(std::type_identity<Parameters>) {
    using winregistry::Field;
    return std::tuple(Field("AdminPassword", &Parameters::AdminPassword),
                      Field("SSLCertificate", &Parameters::SSLCertificate),
                      Field("SSLPrivate", &Parameters::SSLPrivate), Field("Groups", &Parameters::Groups),
                      Field("StartupCheckUpdate", &Parameters::StartupCheckUpdate));
}

// The global record as the pages see it: the secret travels as the placeholder (or nothing), and
// comes back as the placeholder (keep the stored one) or already encrypted.
struct WebParameters {
    crypto::WebPasswordEncryptedHidden AdminPassword;
    std::string SSLCertificate;
    std::string SSLPrivate;
    std::string Groups;
    bool StartupCheckUpdate = false;

    friend bool operator==(const WebParameters&, const WebParameters&) = default;
};

constexpr auto RegistryFields(std::type_identity<WebParameters>) {
    using winregistry::Field;
    return std::tuple(Field("AdminPassword", &WebParameters::AdminPassword),
                      Field("SSLCertificate", &WebParameters::SSLCertificate),
                      Field("SSLPrivate", &WebParameters::SSLPrivate), Field("Groups", &WebParameters::Groups),
                      Field("StartupCheckUpdate", &WebParameters::StartupCheckUpdate));
}

struct UserParameters {
    std::string SelectedGroups;
    bool ActiveGroups = false;
    bool ActiveSearch = false;
    std::string Search;

    friend bool operator==(const UserParameters&, const UserParameters&) = default;
};

constexpr auto RegistryFields(std::type_identity<UserParameters>) {
    using winregistry::Field;
    return std::tuple(Field("SelectedGroups", &UserParameters::SelectedGroups),
                      Field("ActiveGroups", &UserParameters::ActiveGroups),
                      Field("ActiveSearch", &UserParameters::ActiveSearch),
                      Field("Search", &UserParameters::Search));
}

// What a new key is given: empty texts, and the update check on for the global record.
inline Parameters StartParameters() {
    Parameters start;
    start.StartupCheckUpdate = true;
    return start;
}

}  // namespace vdm::parameters
