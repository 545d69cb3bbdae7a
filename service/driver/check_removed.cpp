#include "service/driver/check_removed.h"

#include "tools/plog/core/logger.h"

namespace vdm::service {

bool CheckRemoved(IRemovalCheckSubject& instance) {
    CDriver& driver = instance.Driver();
    if (driver.IsOpen() && !driver.IsClosing()) {
        return false;
    }
    // Closing the handle is what lets a requested removal go ahead.
    driver.Close();
    if (instance.StopRequested()) {
        return true;
    }
    if (instance.ReloadRequested()) {
        return false;
    }
    // The device went away without notice (the driver's process ended): a removal all the same.
    if (driver.IsGone()) {
        ALOG_INFO << "Audio driver has gone away for " << instance.InstanceName();
        return true;
    }
    if (driver.WaitWhileRemovalRequested() == RemovalState::removed) {
        ALOG_INFO << "Audio driver has been removed for " << instance.InstanceName();
    } else {
        ALOG_INFO << "Audio driver has been tried removed, but cancelled for " << instance.InstanceName();
    }
    return true;
}

}  // namespace vdm::service
