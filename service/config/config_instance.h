// The configuration of one device, read from its key under "instances". Shared between the
// supervisor's map of devices and the device's processing instance; the instance's thread loads it
// again after each change notice on `Key` and restarts what the change flags name. Loads and the
// accessor run on that one thread; only the global value comes from another (under GlobalsLock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/event.h"
#include "service/config/change_flags.h"
#include "service/config/registry.h"

namespace vdm::service {

class CProcessingConfig;

class CConfigInstance {
public:
    // Loads the configuration once; a device whose key cannot be read keeps the reset state.
    CConfigInstance(CProcessingConfig& owner, std::string keyName);
    CConfigInstance(const CConfigInstance&) = delete;
    CConfigInstance& operator=(const CConfigInstance&) = delete;

    // Reads the device values again: "Name" (required), "AdminPassword" (optional), "HttpPort" and
    // "HttpsPort" (required). A failed required read, or an optional text of another type, stops
    // the reading; what is not read yet keeps the reset state (empty texts, ports 0). Nothing is
    // logged. Returns what differs from before.
    ChangeFlags Load();

    // The decrypted administrator password that applies: the device's own when set, else the
    // global one (copied under the owner's GlobalsLock). Nothing when the stored value cannot be
    // used and the engine's account must stay as it is (effective_admin_password.h).
    std::optional<std::string> EffectiveAdminPassword() const;

    CProcessingConfig& Owner;
    std::string Name;
    std::string AdminPassword;  // as stored: encrypted
    std::uint32_t HttpPort = 0;
    std::uint32_t HttpsPort = 0;
    const std::string KeyName;
    // The event the instance's watch on Key sets. It lives with the key and is declared before it,
    // so that it outlasts it: closing a key sets the events armed on it, and the watch of an
    // instance's last pass is still armed when that pass, or the whole instance, has ended.
    platform::ManualResetEvent KeyChanged;
    CRegistry Key;  // opened for reading on the first load and kept open (it is also watched)

private:
    void ReadValues();
};

}  // namespace vdm::service
