#include "platform/core/system_root.h"

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include "platform/core/environment.h"

namespace vdm::platform {

namespace {

std::optional<std::string> NonEmptyEnv(const char* name) {
    std::optional<std::string> value = GetEnv(name);
    if (value && value->empty()) value.reset();
    return value;
}

// The effective user's entry in the user database: name and home folder.
struct UserEntry {
    std::string name;
    std::string home;
};

std::optional<UserEntry> EffectiveUser() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return UserEntry{found->pw_name != nullptr ? found->pw_name : "",
                     found->pw_dir != nullptr ? found->pw_dir : ""};
}

// A Windows system always has its common application data folder; a system root gets the stand-ins'
// standard folders (common application data, run, log) on first use, so a fresh empty root
// works. Only for an existing root folder: a root that is not there is not made up. Once per
// root and thread, after which SystemRoot costs no file-system call.
void ProvideStandardFolders(const std::string& root) {
    thread_local std::string provided;
    if (root == provided) return;
    std::error_code error;
    if (!std::filesystem::is_directory(root, error)) return;
    for (const char* folder : {"var/lib", "var/log", "run"}) {
        std::filesystem::create_directories(std::filesystem::path(root) / folder, error);  // best effort
    }
    provided = root;
}

}  // namespace

std::filesystem::path SystemRoot() {
    const std::optional<std::string> root = NonEmptyEnv("VDM_SYSROOT");
    if (!root) return "/";
    ProvideStandardFolders(*root);
    return *root;
}

std::filesystem::path CommonAppDataFolder() { return SystemRoot() / "var" / "lib"; }

std::filesystem::path UserConfigFolder() {
    const std::optional<UserEntry> user = EffectiveUser();
    if (NonEmptyEnv("VDM_SYSROOT")) {
        // Under a test root the user's folder is the root's, named after the user.
        const std::string name =
            user && !user->name.empty() ? user->name : std::to_string(static_cast<unsigned long>(geteuid()));
        return SystemRoot() / "home" / name / ".config";
    }
    if (const auto configHome = NonEmptyEnv("XDG_CONFIG_HOME"); configHome && configHome->front() == '/') {
        return *configHome;
    }
    if (const auto home = NonEmptyEnv("HOME")) return std::filesystem::path(*home) / ".config";
    if (user && !user->home.empty()) return std::filesystem::path(user->home) / ".config";
    return std::filesystem::path("/") / ".config";
}

}  // namespace vdm::platform
