// CM_Register_Notification and CM_Unregister_Notification, looked up in cfgmgr32 when first needed:
// mingw-w64 does not declare them and Wine does not export them, and a program that imported them
// would not start there. The filter and event structures are cfgmgr32.h's own.
#pragma once

#include <windows.h>

#include <cfgmgr32.h>

namespace vdm::platform::cm_notification {

using RegisterFunction = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER filter, PVOID context, PCM_NOTIFY_CALLBACK callback,
                                            PHCMNOTIFICATION notification);
using UnregisterFunction = CONFIGRET(WINAPI*)(HCMNOTIFICATION notification);

struct Functions {
    RegisterFunction registerNotification = nullptr;  // both null when the system lacks them
    UnregisterFunction unregisterNotification = nullptr;
};

const Functions& Resolve();

// The filter as Windows defines it: a header and the largest member, a 200-character instance id.
static_assert(sizeof(CM_NOTIFY_FILTER) == 416);

}  // namespace vdm::platform::cm_notification
