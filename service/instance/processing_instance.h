// The engine instance as a device's processing uses it: it names the engine's update task after
// the device.
#pragma once

#include <mutex>
#include <string>

#include "service/instance/engine_instance.h"

namespace vdm::service {

class CProcessingInstance : public tolvix::CInstance {
public:
    CProcessingInstance(const tolvix::helper::CDynLoader& loader, std::string deviceName);
    ~CProcessingInstance() override;

    void SetDeviceName(std::string name);
    std::string DeviceName() const;

protected:
    void OnUpdateThreadStart() override;
    void OnUpdateThreadStop() override;

private:
    mutable std::mutex nameMutex_;
    std::string deviceName_;
};

}  // namespace vdm::service
