#include "service/config/config_instance.h"

#include <utility>

#include "platform/core/system_error.h"
#include "service/config/layout.h"
#include "service/errors.h"
#include "service/config/processing_config.h"
#include "service/secrets/effective_admin_password.h"

namespace vdm::service {

CConfigInstance::CConfigInstance(CProcessingConfig& owner, std::string keyName)
    : Owner(owner), KeyName(std::move(keyName)) {
    Load();
}

ChangeFlags CConfigInstance::Load() {
    const std::string previousName = std::move(Name);
    const std::string previousPassword = std::move(AdminPassword);
    const std::uint32_t previousHttpPort = HttpPort;
    const std::uint32_t previousHttpsPort = HttpsPort;

    Name.clear();
    AdminPassword.clear();
    HttpPort = 0;
    HttpsPort = 0;

    try {
        ReadValues();
    } catch (const RegistryError& error) {
        // A missing or unreadable value ends the reading; the rest keeps the reset state. A
        // damaged value (logged where it was read) is no missing one: the record stays as it was
        // loaded before, so that damage never opens the device's engine account.
        if (error.Code() == platform::kErrorRegistryCorrupt) {
            Name = previousName;
            AdminPassword = previousPassword;
            HttpPort = previousHttpPort;
            HttpsPort = previousHttpsPort;
        }
    }

    ChangeFlags changes = ChangeFlags::None;
    if (HttpPort != previousHttpPort || HttpsPort != previousHttpsPort) changes |= ChangeFlags::PortsChanged;
    if (Name != previousName) changes |= ChangeFlags::NameChanged;
    if (AdminPassword != previousPassword) changes |= ChangeFlags::AdminPasswordChanged;
    return changes;
}

void CConfigInstance::ReadValues() {
    if (!Key.IsOpen()) {
        Key = CRegistry::OpenSubKey(Owner.InstancesKey(), KeyName, layout::kReadAccess);
        if (!Key.IsOpen()) return;
    }
    Name = Key.ReadString(layout::kNameValue);
    if (Key.HasString(layout::kAdminPasswordValue)) AdminPassword = Key.ReadString(layout::kAdminPasswordValue);
    HttpPort = Key.ReadDword(layout::kHttpPortValue);
    HttpsPort = Key.ReadDword(layout::kHttpsPortValue);
}

std::optional<std::string> CConfigInstance::EffectiveAdminPassword() const {
    return service::EffectiveAdminPassword(AdminPassword, Owner.AdminPassword());
}

}  // namespace vdm::service
