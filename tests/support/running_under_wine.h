// Whether a Windows test runs under wine, where some system calls answer otherwise than Windows
// does (no configuration manager behind the device calls, no DACL kept on files, no failure
// actions kept by the service manager).
#pragma once

namespace vdm::test {

// False on Linux.
bool RunningUnderWine();

}  // namespace vdm::test
