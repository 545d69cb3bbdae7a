/*
 * Asks the access token of the current process whether it is elevated, and answers false when
 * either the opening of the token or the query fails.
 */
#include "platform/core/elevation.h"

#include <windows.h>

#include "platform/core/unique_handle.h"

namespace vdm::platform {

bool IsElevated() noexcept {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return false;
    const UniqueHandle token(opened);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL ok = GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof(elevation), &size);
    return ok && elevation.TokenIsElevated != 0;
}

}  // namespace vdm::platform
