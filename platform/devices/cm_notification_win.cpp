/*
 * Looks up the two notification functions at run time and caches the outcome for the whole
 * process.
 */
#include "platform/devices/cm_notification_win.h"

namespace vdm::platform::cm_notification {

// The static is initialised once, even with concurrent first callers; a failed lookup is kept too
// and not retried. The module is not freed, so the pointers stay valid.
const Functions& Resolve() {
    static const Functions functions = [] {
        Functions found;
        HMODULE module = GetModuleHandleW(L"cfgmgr32.dll");
        if (module == nullptr) module = LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) return found;
        const auto registerAddress = reinterpret_cast<void (*)()>(GetProcAddress(module, "CM_Register_Notification"));
        const auto unregisterAddress =
            reinterpret_cast<void (*)()>(GetProcAddress(module, "CM_Unregister_Notification"));
        // Both or neither: a registration that could not be undone is useless.
        if (registerAddress == nullptr || unregisterAddress == nullptr) return found;
        found.registerNotification = reinterpret_cast<RegisterFunction>(registerAddress);
        found.unregisterNotification = reinterpret_cast<UnregisterFunction>(unregisterAddress);
        return found;
    }();
    return functions;
}

}  // namespace vdm::platform::cm_notification
