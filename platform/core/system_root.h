// Where the system keeps its files. On Linux every stand-in path hangs off one system root, read
// from VDM_SYSROOT (default "/"), so that a test pointing it at a fresh folder is isolated from the
// machine and from every other test. Nothing else decides a path of its own.
#pragma once

#include <filesystem>

namespace vdm::platform {

// Linux: VDM_SYSROOT, or "/" when unset or empty; read on every call. An existing folder named by
// VDM_SYSROOT is given the standard folders var/lib, var/log and run when they are missing, as a
// system has them. Windows: the system drive's root ("C:\").
std::filesystem::path SystemRoot();

// Data shared by all users: Windows' common application data folder; Linux <root>/var/lib.
std::filesystem::path CommonAppDataFolder();

// The user's own settings: Windows' roaming application data folder; Linux $XDG_CONFIG_HOME or
// ~/.config, but <root>/home/<user>/.config whenever VDM_SYSROOT is set.
std::filesystem::path UserConfigFolder();

}  // namespace vdm::platform
