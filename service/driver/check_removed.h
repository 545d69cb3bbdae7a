// What an instance's audio loop does after a failed transfer: tell a removed (or removing) driver
// from a passing failure. The instance gives what the check needs through this small view.
#pragma once

#include <string>

#include "service/driver/driver.h"

namespace vdm::service {

class IRemovalCheckSubject {
public:
    virtual ~IRemovalCheckSubject() = default;
    virtual CDriver& Driver() = 0;
    virtual bool StopRequested() const = 0;
    virtual bool ReloadRequested() const = 0;
    virtual std::string InstanceName() const = 0;
};

// True: the audio loop must end (the driver was closed; also when the device went away without a
// removal request, so that the instance opens it again once it is back). False: the failure was a passing one,
// or a reload is pending, which the loop sees itself.
bool CheckRemoved(IRemovalCheckSubject& instance);

}  // namespace vdm::service
