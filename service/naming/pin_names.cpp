/*
 * Writes a device's name into the registry below its interface keys, driven by two tables:
 * kInterfaceKeys lists the classes, and each row of kPinNames points into it by index. SetPinNames
 * takes one class at a time, creates the device's interface key and then the pin keys beneath it.
 * CreateKey and WriteFriendlyName turn a bad status into a RegistryError, which is caught per
 * class, so values written before the failure stay.
 */
#include "service/naming/pin_names.h"

#include <array>
#include <cstddef>
#include <span>

#include "platform/core/console.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "service/config/device_key_name.h"
#include "service/errors.h"

namespace vdm::service {
namespace {

// KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE.
constexpr std::uint32_t kPinKeyAccess = 0x2001F;
// The key paths are built in a buffer of 256 characters: longer ones are cut at 255.
constexpr std::size_t kMaximumKeyPathCharacters = 255;

struct InterfaceKey {
    const char* classGuid;  // as it appears in the key path, letter case included
};
// The order matters: kPinNames refers to these entries by position.
constexpr std::array<InterfaceKey, 3> kInterfaceKeys{{
    {"{6994ad04-93ef-11d0-a3cc-00a0c9223196}"},  // audio
    {"{65e8773d-8f56-11d0-a3b9-00a0c9223196}"},  // render
    {"{65E8773E-8F56-11D0-A3B9-00A0C9223196}"},  // capture
}};

struct PinName {
    // Has to be a valid index into kInterfaceKeys; a row with any other number would be passed
    // over without a message.
    std::size_t interfaceKey;
    const char* subKey;
    bool mixer;  // the name followed by " mixer"
};
constexpr std::array<PinName, 6> kPinNames{{
    {0, "#WaveCapture\\Device Parameters", false},
    {0, "#WaveRender\\Device Parameters", false},
    {0, "#TopologyCapture\\Device Parameters", true},
    {0, "#TopologyRender\\Device Parameters", true},
    {1, "#WaveCapture\\Device Parameters", false},
    {2, "#WaveRender\\Device Parameters", false},
}};

std::string CutToCharacters(const std::string& text, std::size_t characters) {
    // The limit counts UTF-16 units, not UTF-8 bytes: "ä" is two bytes but one unit.
    std::u16string units = platform::FromUtf8(text);
    if (units.size() <= characters) {
        return text;
    }
    units.resize(characters);
    return platform::ToUtf8(units);
}

// The class GUID appears twice, as the class key and as the tail of the device's own key: for
// device key name K, "...\DeviceClasses\{guid}\##?#K#{guid}".
std::string InterfaceKeyPath(const InterfaceKey& key, const std::string& deviceKeyName) {
    std::string path = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\";
    path += key.classGuid;
    path += "\\##?#";
    path += deviceKeyName;
    path += "#";
    path += key.classGuid;
    return CutToCharacters(path, kMaximumKeyPathCharacters);
}

platform::RegistryKey CreateKey(const platform::RegistryKey& parent, std::string_view path) {
    platform::RegistryKey key;
    if (const platform::SystemError status = parent.Create(path, kPinKeyAccess, key);
        status != platform::kErrorSuccess) {
        throw RegistryError("Cannot open from registry.", status);
    }
    return key;
}

// REG_SZ with its terminating null.
void WriteFriendlyName(const platform::RegistryKey& key, const std::string& text) {
    if (const platform::SystemError status =
            key.SetValue("FriendlyName", platform::kRegSz, platform::TextValueData(text));
        status != platform::kErrorSuccess) {
        throw RegistryError("Cannot write String to registry.", status);
    }
}

}  // namespace

void SetPinNames(const std::string& interfacePath, std::string_view name) {
    const std::string deviceKeyName = DeviceKeyNameFromInterfacePath(interfacePath);
    const std::string plain(name);
    const std::string mixer = plain + " mixer";
    const platform::RegistryKey machine = platform::RegistryKey::Root(platform::RegistryHive::localMachine);
    for (std::size_t group = 0; group < kInterfaceKeys.size(); ++group) {
        try {
            // Stays open for the whole group, because the pin keys are created relative to it.
            const platform::RegistryKey interfaceKey = CreateKey(machine, InterfaceKeyPath(kInterfaceKeys[group], deviceKeyName));
            for (const PinName& pin : kPinNames) {
                // Group 0 takes the first four rows, group 1 the fifth and group 2 the sixth.
                if (pin.interfaceKey != group) {
                    continue;
                }
                const platform::RegistryKey pinKey = CreateKey(interfaceKey, pin.subKey);
                // For the name "Desk" the wave keys get "Desk" and the topology keys "Desk mixer".
                WriteFriendlyName(pinKey, pin.mixer ? mixer : plain);
            }
        } catch (const RegistryError& error) {
            platform::WriteStderr("Failed to set KS pin name in registry key for " + plain + ": " + error.what() + "\n");
        }
    }
}

}  // namespace vdm::service
