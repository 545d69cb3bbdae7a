/*
 * Finds the user who started a root process through pkexec or sudo, and hands files over to that
 * user. The lookup goes from the effective user id through an environment variable to the user
 * database, and a miss at any of these steps ends in nothing. The record it fills supplies the ids
 * for the ownership change.
 */
#include "platform/core/invoking_user.h"

#include <cerrno>
#include <charconv>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/core/environment.h"
#include "platform/core/system_root.h"

namespace vdm::platform {

namespace {

// The whole text must be a decimal number that fits 32 bits: "1000" gives 1000, while "1000x",
// "-1" and "4294967296" give nothing.
std::optional<std::uint32_t> UserIdFrom(const char* variable) {
    const std::optional<std::string> text = GetEnv(variable);
    if (!text || text->empty()) return std::nullopt;
    std::uint32_t uid = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), uid);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return uid;
}

}  // namespace

std::optional<InvokingUser> ElevatedInvokingUser() {
    if (geteuid() != 0) return std::nullopt;
    std::optional<std::uint32_t> uid = UserIdFrom("PKEXEC_UID");
    // Asked only when PKEXEC_UID holds no number. PKEXEC_UID=0 is a number, so it ends the lookup
    // below without a look at SUDO_UID.
    if (!uid) uid = UserIdFrom("SUDO_UID");
    if (!uid || *uid == 0) return std::nullopt;

    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no limit. The strings of the entry point into this
    // buffer, so they are copied into the result before it goes.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(static_cast<uid_t>(*uid), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    InvokingUser user;
    user.uid = *uid;
    user.gid = static_cast<std::uint32_t>(found->pw_gid);
    user.name = found->pw_name != nullptr ? found->pw_name : "";
    user.home = found->pw_dir != nullptr ? found->pw_dir : "";
    const std::optional<std::string> root = GetEnv("VDM_SYSROOT");
    if (root && !root->empty()) {
        user.configFolder = SystemRoot() / "home" / (user.name.empty() ? std::to_string(user.uid) : user.name) / ".config";
    } else {
        // The caller's XDG_CONFIG_HOME may be root's own after sudo: the home folder decides.
        user.configFolder = user.home / ".config";
    }
    return user;
}

SystemError GiveToUser(const InvokingUser& user, const std::filesystem::path& path) {
    if (lchown(path.c_str(), static_cast<uid_t>(user.uid), static_cast<gid_t>(user.gid)) != 0) {
        return errno == ENOENT ? kErrorFileNotFound : errno == EPERM || errno == EACCES ? kErrorAccessDenied : kErrorGenFailure;
    }
    return kErrorSuccess;
}

}  // namespace vdm::platform
