// The processing supervisor: checks the engine library, hands the global parameters to it, keeps
// one processing instance for every present virtual device, and rebuilds them all when the global
// parameters change, until the stop event is signalled.
//
// Threads: construction, Start, Run and the final StopDeviceWatch on the program entry's thread;
// the device handlers on the configuration manager's threads (and on the entry thread during
// Start and StopDeviceWatch). Lock order: InstancesLock, an instance's mutex, GlobalsLock.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/core/event.h"
#include "service/config/processing_config.h"
#include "service/driver/instance_watcher.h"
#include "service/engine/dyn_loader.h"
#include "service/instance/instance.h"
#include "service/naming/audio_driver_watcher.h"

namespace vdm::service {

class CProcessing : public CProcessingConfig {
public:
    // Only one may ever be constructed in a process: a second construction throws
    // std::runtime_error "Can not have multiple CProcessing instances".
    explicit CProcessing(const tolvix::helper::CDynLoader& loader);
    ~CProcessing() override;

    // The library check, the global parameters and their environment variables, the endpoint
    // watcher and the device watch; false when processing can not go on.
    bool Start();
    // Follows the global parameters until the stop event is signalled.
    void Run();
    // Ends every instance: each is asked to stop, then joined, last arrived first.
    void StopDeviceWatch() { watcher_.Stop(); }

    // The processing instances by device key name; guarded by InstancesLock.
    const std::map<std::string, std::shared_ptr<CInstance>>& InstancesLocked() const noexcept { return instances_; }

private:
    class CWatcher : public CInstanceWatcher {
    public:
        explicit CWatcher(CProcessing& owner);
        ~CWatcher() override;

    protected:
        void OnInterfaceArrival(const std::string& path) override;
        void OnInterfaceRemoval(const std::string& path) override;
        void OnInterfaceRemoved(const std::string& path) override;

    private:
        CProcessing& owner_;
    };

    void DeviceAdded(const std::string& path);
    void DeviceLeaving(const std::string& path);
    void DeviceRemoved(const std::string& path);
    // Reads the global parameters again; when one changed, rebuilds every instance.
    void ApplyGlobalParameterChanges();
    // Sets the two certificate variables from the global texts (each only when not empty). Only
    // while no engine instance exists: before the first instance starts, or with every instance
    // ended (the engines read the environment).
    void ExportCertificatePaths();
    // Whether ExportCertificatePaths would give a variable a new value.
    bool CertificatePathsChanged() const;

    const tolvix::helper::CDynLoader& loader_;
    CWatcher watcher_;
    CAudioDriver_Watcher endpointWatcher_;
    std::map<std::string, std::shared_ptr<CInstance>> instances_;
    platform::ManualResetEvent parametersChangedEvent_;
    // The values last given to the certificate variables; on the entry thread only.
    std::string exportedCertificate_;
    std::string exportedPrivateKey_;
};

}  // namespace vdm::service
