/*
 * Closes owned handles, skipping both "nothing owned" values; Close empties the owner before it
 * calls CloseHandle.
 */
#include "platform/core/unique_handle.h"

#include <windows.h>

namespace vdm::platform {

void UniqueHandle::Reset(Native handle) noexcept {
    if (IsOwnable(handle_)) CloseHandle(handle_);
    handle_ = handle;
}

bool UniqueHandle::Close() noexcept {
    const Native handle = Release();
    return IsOwnable(handle) && CloseHandle(handle) != FALSE;
}

}  // namespace vdm::platform
