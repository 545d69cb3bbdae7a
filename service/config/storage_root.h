// The storage folders: the root under the common application data folder, and one folder per
// device named by its device key name.
#pragma once

#include <filesystem>

namespace vdm::service {

// <common application data>/TOLVIX/QUORVANE.CL.drv; the empty path when the system cannot tell
// the common folder.
std::filesystem::path StorageRoot();

}  // namespace vdm::service
