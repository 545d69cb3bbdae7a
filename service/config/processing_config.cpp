#include "service/config/processing_config.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/core/system_error.h"
#include "platform/registry/registry.h"
#include "service/config/layout.h"
#include "service/config/storage_root.h"
#include "service/errors.h"

namespace vdm::service {

namespace {

namespace fs = std::filesystem;

bool Exists(const fs::path& path) {
    std::error_code error;
    const bool exists = fs::exists(path, error);
    if (error) throw fs::filesystem_error("exists", path, error);
    return exists;
}

void CreateFolder(const fs::path& path) {
    std::error_code error;
    const bool created = fs::create_directory(path, error);
    if (error) throw fs::filesystem_error("create_directory", path, error);
    // Someone else made it between the test and the creation.
    if (!created) throw std::runtime_error("Failed to create save path directory");
}

}  // namespace

CProcessingConfig::CProcessingConfig() : productKeyName_(layout::kProductKeyName), storagePath_(StorageRoot()) {
    CreateStorageRoot(storagePath_);

    // The maker's and the product's keys are only the way down to the two kept open.
    CRegistry product;
    {
        const CRegistry maker =
            CRegistry::CreateSubKey(platform::RegistryKey::Root(platform::RegistryHive::localMachine),
                                    layout::kMakerKeyPath);
        product = CRegistry::CreateSubKey(maker, productKeyName_);
    }
    instancesKey_ = CRegistry::CreateSubKey(product, layout::kInstancesKeyName);
    parametersKey_ = CRegistry::CreateSubKey(product, layout::kParametersKeyName);
}

CProcessingConfig::~CProcessingConfig() = default;

void CProcessingConfig::CreateStorageRoot(const fs::path& root) {
    if (Exists(root)) return;
    if (!Exists(root.parent_path())) CreateFolder(root.parent_path());
    CreateFolder(root);
}

std::string CProcessingConfig::SSLCertificate() const {
    const std::lock_guard<std::mutex> lock(globalsLock_);
    return sslCertificate_;
}

std::string CProcessingConfig::SSLPrivate() const {
    const std::lock_guard<std::mutex> lock(globalsLock_);
    return sslPrivate_;
}

std::string CProcessingConfig::AdminPassword() const {
    const std::lock_guard<std::mutex> lock(globalsLock_);
    return adminPassword_;
}

std::array<CProcessingConfig::GlobalText, 3> CProcessingConfig::GlobalTexts() noexcept {
    return {{
        {layout::kSslCertificateValue, &sslCertificate_},
        {layout::kSslPrivateValue, &sslPrivate_},
        {layout::kGlobalAdminPasswordValue, &adminPassword_},
    }};
}

void CProcessingConfig::LoadGlobalParameters() {
    const std::array<GlobalText, 3> globals = GlobalTexts();
    for (const auto& [name, member] : globals) {
        try {
            std::string text = parametersKey_.ReadString(name);
            const std::lock_guard<std::mutex> lock(globalsLock_);
            *member = std::move(text);
        } catch (const RegistryError& error) {
            // A damaged value (logged where it was read) is left for someone to look at: writing
            // the empty text over it would silently drop, say, the global administrator password.
            if (error.Code() == platform::kErrorRegistryCorrupt) continue;
            // Missing, of another type or unreadable: put the current text (empty at start) there.
            std::string current;
            {
                const std::lock_guard<std::mutex> lock(globalsLock_);
                current = *member;
            }
            parametersKey_.WriteString(name, current);
        }
    }
}

bool CProcessingConfig::ReloadGlobalParameters() {
    const std::array<GlobalText, 3> globals = GlobalTexts();
    // Read first, then change the texts in one step under the lock.
    std::array<std::optional<std::string>, 3> read;
    for (std::size_t index = 0; index < globals.size(); ++index) {
        try {
            read[index] = parametersKey_.ReadString(globals[index].name);
        } catch (const RegistryError&) {
            // Keep the previous text.
        }
    }
    bool changed = false;
    const std::lock_guard<std::mutex> lock(globalsLock_);
    for (std::size_t index = 0; index < globals.size(); ++index) {
        if (!read[index] || *read[index] == *globals[index].member) continue;
        *globals[index].member = std::move(*read[index]);
        changed = true;
    }
    return changed;
}

std::shared_ptr<CConfigInstance> CProcessingConfig::GetOrCreateInstanceConfig(const std::string& keyName) {
    try {
        // Creates an empty key for a device that has none; closed again at once.
        CRegistry::CreateSubKey(instancesKey_, keyName);
    } catch (const RegistryError&) {
        return nullptr;
    }
    // Not make_shared: its control block compares std::type_info, which the Windows cross build's
    // static libstdc++ defines a second time under C++23.
    std::shared_ptr<CConfigInstance> config(new CConfigInstance(*this, keyName));
    const auto [entry, inserted] = configs_.try_emplace(keyName, std::move(config));
    return entry->second;
}

}  // namespace vdm::service
