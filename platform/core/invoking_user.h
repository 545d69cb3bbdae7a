// The user behind an elevated process. On Linux the manager is elevated through pkexec or sudo:
// it then runs as root, but it keeps using the invoking user's configuration folder (as an
// administrator on Windows keeps their own profile) and leaves the files it writes there owned by
// that user. Windows has no such split: there is never an invoking user.
//
// Threads: any thread; each call reads the environment and the user database afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/system_error.h"

namespace vdm::platform {

struct InvokingUser {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::string name;
    std::filesystem::path home;
    // Their settings folder: <home>/.config, or <root>/home/<name>/.config under a test's
    // VDM_SYSROOT (as UserConfigFolder gives the effective user's).
    std::filesystem::path configFolder;
};

// Linux: when the effective user id is 0 and PKEXEC_UID (or else SUDO_UID) names a known user
// other than root. Nothing otherwise, and always nothing on Windows.
std::optional<InvokingUser> ElevatedInvokingUser();

// Makes `user` the owner of `path` (the link itself when it is one). Windows: does nothing.
SystemError GiveToUser(const InvokingUser& user, const std::filesystem::path& path);

}  // namespace vdm::platform
