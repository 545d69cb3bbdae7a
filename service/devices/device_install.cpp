/*
 * Changes the device tree for the driver and device commands by running the platform layer's setup
 * calls in a fixed order. Installing and creating both start from the INF path that InfFullPath
 * picks; removal needs no INF file and walks the present nodes of the driver's interface class
 * instead. The three operations clear the caller's restart flag first, so it holds a defined value
 * even after an early failure. A failed step ends the operation, and what earlier steps did to the
 * system stays done.
 */
#include "service/devices/device_install.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/core/process.h"
#include "platform/devices/device_setup.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {
namespace {

namespace fs = std::filesystem;

// Full paths of 260 characters or more do not fit the system's path buffers.
constexpr std::size_t kMaximumPathCharacters = 259;

// "<code in lower-case hex> <system text>", the tail of every error line here.
std::string CodeAndText(platform::SystemError error) {
    std::array<char, 16> digits{};
    const auto [end, ec] =
        std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<std::uint32_t>(error.code()), 16);
    // A 32-bit value takes at most 8 hex digits, so 16 places are enough: code 1223 gives "4c7 "
    // and then the text. Without digits the line would still carry the text.
    std::string text(digits.data(), ec == std::errc{} ? end : digits.data());
    text += ' ';
    text += error.text();
    return text;
}

// The INF file's full path, or nothing when it does not fit. The one in the current directory; when
// that has none, the one installed beside the program, so that the commands also work from any
// folder once the system is installed (the current directory's copy still wins).
std::optional<fs::path> InfFullPath() {
    std::error_code error;
    fs::path full = fs::absolute(kDriverInfFileName, error);
    if (error) {
        return std::nullopt;
    }
    // When neither place has the file, the current directory's path is still returned, so a result
    // does not prove that the file exists.
    if (!fs::exists(full, error)) {
        const fs::path executable = platform::ExecutablePath();
        if (!executable.empty() && fs::is_regular_file(executable.parent_path() / kDriverInfFileName, error)) {
            full = executable.parent_path() / kDriverInfFileName;
        }
    }
    // Counted in UTF-16 units as the system counts them; the name is ASCII, the folder may not be.
    const std::u16string units = full.u16string();
    // The file name has 24 characters, so a folder of 234 plus the separator makes 259 and passes,
    // while a folder of 235 makes 260 and is refused.
    if (units.size() > kMaximumPathCharacters) {
        return std::nullopt;
    }
    return full;
}

// Keeps the path as UTF-8 bytes for the log; on Windows path::string() would convert to the narrow
// encoding, which can fail for some folder names.
std::string PathText(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A caller that passes a pointer gets the answer, yes or no, and decides about asking; with null
// the user is asked here, and only when a restart is needed.
void ReportReboot(bool needed, bool* rebootNeeded) {
    if (rebootNeeded != nullptr) {
        *rebootNeeded = needed;
    } else if (needed) {
        platform::PromptForReboot();
    }
}

}  // namespace

// Works in two steps: the package is installed first, then the devices already present are moved
// to it.
bool InstallDriver(bool* rebootNeeded) {
    if (rebootNeeded != nullptr) {
        *rebootNeeded = false;
    }
    const std::optional<fs::path> inf = InfFullPath();
    if (!inf) {
        return false;
    }
    const auto installed = platform::InstallDriverPackage(*inf);
    if (!installed) {
        // This answer counts as success and returns before the device update, so the restart flag
        // stays false.
        if (installed.error() == platform::kErrorNoMoreItems) {
            LOG_INFO << "The installed driver is already same or newer";
            return true;
        }
        LOG_ERROR << "Install driver for inf file '" << PathText(*inf) << "' failed: " << CodeAndText(installed.error());
        return false;
    }
    bool updateReboot = false;
    // Having no device with this hardware id, as before the first one is created, or nothing newer
    // to give it is no failure: those codes fall through with updateReboot still false.
    const auto updated = platform::UpdateDriverForDevices(kDriverHardwareId, *inf);
    if (updated) {
        updateReboot = updated->needed;
    } else if (const platform::SystemError code = updated.error(); code != platform::kErrorSuccess &&
                                                                   code != platform::kErrorNoSuchDevinst &&
                                                                   code != platform::kErrorNoMoreItems) {
        LOG_ERROR << "Failed to update devices for new driver with inf file '" << PathText(*inf)
                  << "' failed: " << CodeAndText(code);
        return false;
    }
    // Either step alone can call for the restart, so their answers are joined and the user is
    // asked at most once.
    ReportReboot(installed->needed || updateReboot, rebootNeeded);
    return true;
}

// Builds the node in an empty device set, registers it and installs the driver on it. The id is
// filled in only at the very end, so an empty result means that some step failed.
std::string CreateVirtualDevice(bool* rebootNeeded) {
    if (rebootNeeded != nullptr) {
        *rebootNeeded = false;
    }
    const std::optional<fs::path> inf = InfFullPath();
    if (!inf) {
        LOG_ERROR << "Inf full path is too long";
        return {};
    }
    // The new node takes its class name and GUID from the INF file, so that it matches the driver
    // installed on it.
    const auto infClass = platform::ReadInfClass(*inf);
    if (!infClass) {
        LOG_ERROR << "SetupDiGetINFClass failed: " << CodeAndText(infClass.error());
        return {};
    }
    auto set = platform::DeviceInfoSet::CreateEmpty(infClass->classGuid);
    if (!set) {
        LOG_ERROR << "SetupDiCreateDeviceInfoList failed: " << CodeAndText(set.error());
        return {};
    }
    // No rollback: a node registered before a later failure stays.
    std::string instanceId;
    bool installReboot = false;
    // The order matters: the hardware id has to be on the element before the install, which finds
    // the driver by it. Each step runs only if the one before succeeded, so one failure logs one
    // line.
    const auto element = set->CreateElement(infClass->className, infClass->classGuid);
    if (!element) {
        LOG_ERROR << "SetupDiCreateDeviceInfo failed: " << CodeAndText(element.error());
    } else if (const auto hardwareId = set->SetHardwareId(*element, kDriverHardwareId); !hardwareId) {
        LOG_ERROR << "SetupDiSetDeviceRegistryProperty failed: " << CodeAndText(hardwareId.error());
    } else if (const auto registered = set->RegisterElement(*element); !registered) {
        LOG_ERROR << "SetupDiCallClassInstaller failed: " << CodeAndText(registered.error());
    } else if (const auto installed = set->InstallElement(*element); !installed) {
        LOG_ERROR << "DiInstallDevice failed: " << CodeAndText(installed.error());
    } else {
        installReboot = installed->needed;
        if (const auto id = set->InstanceId(*element); id) {
            instanceId = *id;
        } else {
            LOG_ERROR << "SetupDiGetDeviceInstanceId failed: " << CodeAndText(id.error());
        }
    }
    // Also reached after a failed step, then with false. If only reading the id failed, the
    // install's restart demand is still reported.
    ReportReboot(installReboot, rebootNeeded);
    return instanceId;
}

bool RemoveVirtualDevices(const std::optional<std::string>& instanceId, bool* rebootNeeded,
                          std::string* removedInstanceId) {
    if (rebootNeeded != nullptr) {
        *rebootNeeded = false;
    }
    // Dereferenced without a check, so the constant must stay a well-formed GUID in braces.
    const platform::Guid interfaceClass = *platform::ParseGuid(kDriverInterfaceClass);
    auto set = platform::DeviceInfoSet::PresentWithInterface(interfaceClass);
    if (!set) {
        // Finding nothing is a failure only for a named device; removing all of none succeeds.
        if (instanceId) {
            LOG_ERROR << "Did not find the Device " << *instanceId << " to remove";
            return false;
        }
        LOG_VERB << "No device to remove";
        return true;
    }
    // Only a return leaves this loop: an error, the end of the set, or the named node's removal.
    // When all are removed, running past the last element is the normal, successful end.
    for (std::uint32_t index = 0;; ++index) {
        const auto exists = set->HasElement(index);
        if (!exists) {
            LOG_ERROR << "SetupDiEnumDeviceInfo failed: " << CodeAndText(exists.error());
            return false;
        }
        if (!*exists) {
            if (instanceId) {
                LOG_ERROR << "Did not find the Device " << *instanceId << " to remove";
                return false;
            }
            LOG_VERB << "No device to remove";
            return true;
        }
        const auto id = set->InstanceId(index);
        if (!id) {
            LOG_ERROR << "SetupDiGetDeviceInstanceId failed: " << CodeAndText(id.error());
            return false;
        }
        // Device instance ids are ASCII (enumerator, class name, number), so ASCII folding matches
        // the system's comparison for every id it generates.
        if (instanceId && !platform::EqualsIgnoringAsciiCase(*id, *instanceId)) {
            continue;
        }
        LOG_VERB << "Removing device " << *id;
        // Only success counts here; a node whose detail cannot be read is not removed, and the
        // walk stops.
        if (const auto detail = set->DeviceIdThroughConfigManager(index); !detail) {
            LOG_ERROR << "SetupDiGetDeviceInfoListDetail failed: " << CodeAndText(detail.error());
            return false;
        }
        // A failure ends the walk at this node; nodes removed in earlier rounds stay removed.
        if (const auto removed = set->RemoveElementGlobally(index); !removed) {
            LOG_ERROR << "DIF_REMOVE failed: " << CodeAndText(removed.error());
            return false;
        }
        // Read after the removal, which is what raises these flags. The caller's flag is only ever
        // set here, so a later node without a demand does not clear an earlier one's.
        if (const auto flags = set->InstallFlags(index);
            flags && (*flags & (platform::kDiNeedRestart | platform::kDiNeedReboot)) != 0) {
            if (rebootNeeded != nullptr) {
                *rebootNeeded = true;
            } else {
                LOG_WARN << "reboot required";
                platform::PromptForReboot();
            }
        }
        if (instanceId) {
            if (removedInstanceId != nullptr) {
                *removedInstanceId = *id;
            }
            return true;
        }
    }
}

}  // namespace vdm::service
