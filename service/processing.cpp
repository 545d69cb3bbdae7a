#include "service/processing.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/core/environment.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "service/config/device_key_name.h"
#include "service/errors.h"
#include "service/events.h"
#include "service/naming/endpoint_names.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProductWord = "QUORVANE.CL";

std::atomic<bool> constructedOnce{false};

void ClaimTheOneSupervisor() {
    if (constructedOnce.exchange(true)) {
        throw std::runtime_error("Can not have multiple CProcessing instances");
    }
}

fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

}  // namespace

CProcessing::CProcessing(const tolvix::helper::CDynLoader& loader) : loader_(loader), watcher_(*this) {
    ClaimTheOneSupervisor();
    watcher_.SetInterfaceClass(kVirtualDeviceInterfaceClass);
}

CProcessing::~CProcessing() {
    // After a failed Start the watch may still be registered: no handler may run from here on.
    watcher_.Stop();
    endpointWatcher_.Unregister();
}

void CProcessing::ExportCertificatePaths() {
    const std::string certificate = SSLCertificate();
    const std::string privateKey = SSLPrivate();
    if (!certificate.empty()) {
        platform::SetEnv("SSL_CERTIFICATE_PATH", certificate);
        exportedCertificate_ = certificate;
    }
    if (!privateKey.empty()) {
        platform::SetEnv("SSL_PRIVATE_PATH", privateKey);
        exportedPrivateKey_ = privateKey;
    }
}

bool CProcessing::Start() {
    const char* version = loader_.GetVersion()();
    LOG_INFO << kProductWord << " Version " << (version != nullptr ? version : "");

    if (loader_.GetAudioInputCount()() != 1 || loader_.GetAudioOutputCount()() != 1 ||
        loader_.GetChannelCount()() != 1 || loader_.GetSampleRate()() != 48000) {
        LOG_ERROR << "The DLL has incompatible settings with this software";
        return false;
    }
    LoadGlobalParameters();
    ExportCertificatePaths();
    static_cast<void>(endpointWatcher_.Register());
    return watcher_.Start();
}

void CProcessing::Run() {
    platform::ManualResetEvent& stop = platform::StopEvent();
    // The watch is one-shot: it is armed before each reading of the values, so that a value
    // written after a reading sets the event again. The first reading covers what changed
    // since Start read them.
    ParametersKey().WatchOnce(parametersChangedEvent_);
    ApplyGlobalParameterChanges();
    for (;;) {
        platform::ManualResetEvent& fired = WaitForAnyEvent({stop, parametersChangedEvent_});
        if (&fired == &stop) {
            return;
        }
        ParametersKey().WatchOnce(parametersChangedEvent_);
        ApplyGlobalParameterChanges();
    }
}

void CProcessing::ApplyGlobalParameterChanges() {
    // The reload takes GlobalsLock itself for the moment it swaps the texts.
    if (!ReloadGlobalParameters()) {
        return;
    }
    LOG_INFO << "Global parameters changed, reloading all units";
    const std::lock_guard lock(InstancesLock());
    if (!CertificatePathsChanged()) {
        for (const auto& [key, instance] : instances_) {
            instance->RequestReload();
        }
        return;
    }
    // Setting a variable while another thread reads the environment is a data race, and the
    // engines read these whenever they start a web server, on threads of theirs and ours. So the
    // instances end first (with them their engines and every engine thread), the variables change
    // while no engine runs, and the instances start again: the rebuild a reload would make.
    // Instances already ending (their device is leaving, or they failed) stay ended.
    std::vector<std::shared_ptr<CInstance>> running;
    for (const auto& [key, instance] : instances_) {
        if (!instance->IsStopRequested()) {
            running.push_back(instance);
            instance->RequestStop();
        }
    }
    for (const auto& instance : running) {
        instance->WaitForThreadEnd();
    }
    ExportCertificatePaths();
    for (const auto& instance : running) {
        instance->StartThread();
    }
}

bool CProcessing::CertificatePathsChanged() const {
    const std::string certificate = SSLCertificate();
    const std::string privateKey = SSLPrivate();
    return (!certificate.empty() && certificate != exportedCertificate_) ||
           (!privateKey.empty() && privateKey != exportedPrivateKey_);
}

void CProcessing::DeviceAdded(const std::string& path) {
    const std::string key = DeviceKeyNameFromInterfacePath(path);
    LOG_VERB << "Instance added: " << key;

    const std::lock_guard lock(InstancesLock());
    std::shared_ptr<CConfigInstance> config = GetOrCreateInstanceConfig(key);
    if (!config) {
        LOG_ERROR << "Failed to create instance";
        return;
    }
    std::shared_ptr<CInstance> instance;
    try {
        const fs::path folder = StoragePath() / PathOf(config->KeyName);
        if (!fs::exists(folder)) {
            fs::create_directories(folder);
        }
        // Not make_shared: the Windows cross build's static runtime can not link its control block.
        instance = std::shared_ptr<CInstance>(new CInstance(loader_, path, config));
    } catch (const std::exception& error) {
        LOG_ERROR << "Failed to create instance : " << error.what();
        return;
    } catch (...) {
        LOG_ERROR << "Failed to create instance";
        return;
    }
    // Another interface of the same device came first: that instance stays, this one goes unstarted.
    const auto [entry, inserted] = instances_.try_emplace(key, instance);
    if (inserted) {
        entry->second->StartThread();
    }
}

void CProcessing::DeviceLeaving(const std::string& path) {
    const std::string key = DeviceKeyNameFromInterfacePath(path);
    const std::lock_guard lock(InstancesLock());
    if (const auto entry = instances_.find(key); entry != instances_.end()) {
        entry->second->RequestStop();
    }
}

void CProcessing::DeviceRemoved(const std::string& path) {
    const std::string key = DeviceKeyNameFromInterfacePath(path);
    {
        const std::lock_guard lock(InstancesLock());
        const auto entry = instances_.find(key);
        if (entry == instances_.end()) {
            return;
        }
        instances_.erase(entry);  // the instance stops and its threads are joined here
        DropInstanceConfig(key);
    }
    LOG_VERB << "Instance removed: " << key;
}

CProcessing::CWatcher::CWatcher(CProcessing& owner) : owner_(owner) {}

CProcessing::CWatcher::~CWatcher() { Stop(); }

void CProcessing::CWatcher::OnInterfaceArrival(const std::string& path) { owner_.DeviceAdded(path); }
void CProcessing::CWatcher::OnInterfaceRemoval(const std::string& path) { owner_.DeviceLeaving(path); }
void CProcessing::CWatcher::OnInterfaceRemoved(const std::string& path) { owner_.DeviceRemoved(path); }

}  // namespace vdm::service
