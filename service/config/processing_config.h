// The processing supervisor's configuration side: the storage root, the keys of the configuration,
// the global parameters and the shared configuration records of the devices. The supervisor
// (processing.h) builds its engine, watches and processing instances on it.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "service/config/config_instance.h"
#include "service/config/registry.h"

namespace vdm::service {

class CProcessingConfig {
public:
    // Creates the storage root (its "TOLVIX" parent first) when missing, and creates or opens the
    // chain of keys down to "instances" and "parameters". Throws std::runtime_error "Failed to
    // create save path directory", std::filesystem::filesystem_error for "create_directory" or
    // "exists", or RegistryError "Cannot open from registry.".
    CProcessingConfig();
    virtual ~CProcessingConfig();
    CProcessingConfig(const CProcessingConfig&) = delete;
    CProcessingConfig& operator=(const CProcessingConfig&) = delete;

    const std::filesystem::path& StoragePath() const noexcept { return storagePath_; }
    const std::string& ProductKeyName() const noexcept { return productKeyName_; }
    const CRegistry& InstancesKey() const noexcept { return instancesKey_; }
    const CRegistry& ParametersKey() const noexcept { return parametersKey_; }

    // The global parameters, each copied under GlobalsLock. Hold GlobalsLock yourself (and use the
    // ...Locked forms) to take several of them consistently.
    std::string SSLCertificate() const;
    std::string SSLPrivate() const;
    std::string AdminPassword() const;
    std::mutex& GlobalsLock() const noexcept { return globalsLock_; }
    const std::string& SSLCertificateLocked() const noexcept { return sslCertificate_; }
    const std::string& SSLPrivateLocked() const noexcept { return sslPrivate_; }
    const std::string& AdminPasswordLocked() const noexcept { return adminPassword_; }

    // First read at start: a global value that is missing or unreadable is written back as an empty
    // REG_SZ (no terminating null). A failed write throws RegistryError "Cannot write String to
    // registry.".
    void LoadGlobalParameters();
    // After a change notice on "parameters": reads the three values again, keeping the previous
    // text of any that cannot be read. True when any of them changed.
    bool ReloadGlobalParameters();

    // The devices' configuration records by device key name; guarded by InstancesLock (which also
    // guards the supervisor's processing instances).
    std::mutex& InstancesLock() noexcept { return instancesLock_; }
    const std::map<std::string, std::shared_ptr<CConfigInstance>>& Configs() const noexcept { return configs_; }
    // With InstancesLock held: the record of `keyName`, created (its key too, empty) and loaded
    // when there is none. Null when the device's key cannot be created.
    std::shared_ptr<CConfigInstance> GetOrCreateInstanceConfig(const std::string& keyName);

private:
    // A global text: its value name and the member holding it.
    struct GlobalText {
        std::string_view name;
        std::string* member;
    };
    // In the order they are read.
    std::array<GlobalText, 3> GlobalTexts() noexcept;
    static void CreateStorageRoot(const std::filesystem::path& root);

    std::string productKeyName_;
    std::filesystem::path storagePath_;
    CRegistry instancesKey_;
    CRegistry parametersKey_;

    mutable std::mutex globalsLock_;
    std::string sslCertificate_;
    std::string sslPrivate_;
    std::string adminPassword_;

    std::mutex instancesLock_;

protected:
    // With InstancesLock held: forgets the record of `keyName`, if any.
    void DropInstanceConfig(const std::string& keyName) { configs_.erase(keyName); }

private:
    std::map<std::string, std::shared_ptr<CConfigInstance>> configs_;
};

}  // namespace vdm::service
