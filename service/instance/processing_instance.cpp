/*
 * Guards the device name with a mutex, because a rename and the start of the engine's update task
 * can reach it from different threads.
 */
#include "service/instance/processing_instance.h"

#include "platform/core/thread.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {

CProcessingInstance::CProcessingInstance(const tolvix::helper::CDynLoader& loader, std::string deviceName)
    : tolvix::CInstance(loader), deviceName_(std::move(deviceName)) {}

// The update task must be gone before this object's name goes.
CProcessingInstance::~CProcessingInstance() { Terminate(); }

void CProcessingInstance::SetDeviceName(std::string name) {
    const std::lock_guard lock(nameMutex_);
    deviceName_ = std::move(name);
}

std::string CProcessingInstance::DeviceName() const {
    const std::lock_guard lock(nameMutex_);
    return deviceName_;
}

void CProcessingInstance::OnUpdateThreadStart() {
    // The name is read once, when the task starts: a later SetDeviceName changes the stored string
    // but not the running thread's name.
    platform::SetCurrentThreadName(DeviceName());
    LOG_VERB << "OnUpdateThreadStart";
}

void CProcessingInstance::OnUpdateThreadStop() { LOG_VERB << "OnUpdateThreadStop"; }

}  // namespace vdm::service
