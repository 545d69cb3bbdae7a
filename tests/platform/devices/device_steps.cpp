/*
 * Builds the text of a small driver package and takes the platform's device calls through
 * creating, removing and listing nodes. CreateNode reads the class from the INF, leads one element
 * through its steps in a set of that class and stops at the first failure. RemoveNode and
 * PresentNodes each open a fresh set of the present nodes, so a node registered but not installed
 * is beyond both.
 */
#include "tests/platform/devices/device_steps.h"

#include "platform/devices/device_setup.h"

namespace vdm::test {

using namespace platform;

// `driverVer` goes in as given, so tests can also write malformed ones. Without files the
// [SourceDisksFiles] section is left out.
std::string PackageInf(const std::string& driverVer, const std::vector<std::string>& files) {
    std::string text =
        "; a package for the tests\n"
        "[Version]\n"
        "Signature=\"$Windows NT$\"\n"
        "Class=MEDIA\n"
        "ClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\n"
        "Provider=%Provider%\n"
        "DriverVer=" +
        driverVer +
        "\n"
        "\n"
        "[Manufacturer]\n"
        "%Provider%=Devices,NTamd64\n"
        "\n"
        "[Devices.NTamd64]\n"
        "%Description%=Device_Install,Root\\VirtualAudioQuorvane\n"
        "\n"
        "[Device_Install.NT.Interfaces]\n"
        "AddInterface={93418DE0-1974-4DB0-823F-6F2E6EE6B073},,Control_Install\n"
        "\n";
    if (!files.empty()) {
        text += "[SourceDisksFiles]\n";
        for (const std::string& file : files) text += file + "=1\n";
        text += "\n";
    }
    text +=
        "[Strings]\n"
        "Provider=\"VDM tests\"\n"
        "Description=\"Test device\"\n";
    return text;
}

SystemResult<std::string> CreateNode(const std::filesystem::path& inf) {
    const auto infClass = ReadInfClass(inf);
    if (!infClass) return std::unexpected(infClass.error());
    auto set = DeviceInfoSet::CreateEmpty(infClass->classGuid);
    if (!set) return std::unexpected(set.error());
    const auto element = set->CreateElement(infClass->className, infClass->classGuid);
    if (!element) return std::unexpected(element.error());
    if (const auto done = set->SetHardwareId(*element, kHardwareId); !done) return std::unexpected(done.error());
    if (const auto done = set->RegisterElement(*element); !done) return std::unexpected(done.error());
    // Needs both steps before it: the registered node, and the hardware id by which a stored
    // package is found. A failure here leaves the registered node in the tree.
    if (const auto done = set->InstallElement(*element); !done) return std::unexpected(done.error());
    return set->InstanceId(*element);
}

SystemResult<std::uint32_t> RemoveNode(const std::string& instanceId) {
    auto set = DeviceInfoSet::PresentWithInterface(kControlClass);
    if (!set) return std::unexpected(set.error());
    for (std::uint32_t index = 0;; ++index) {
        const auto exists = set->HasElement(index);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) return std::unexpected(kErrorNoSuchDevinst);
        // The comparison is exact; an element whose id cannot be read counts as different and is
        // passed over.
        if (set->InstanceId(index) != instanceId) continue;
        if (const auto removed = set->RemoveElementGlobally(index); !removed) return std::unexpected(removed.error());
        // The element stays in the set after its node is removed, so the index still holds.
        return set->InstallFlags(index);
    }
}

std::vector<std::string> PresentNodes() {
    std::vector<std::string> ids;
    auto set = DeviceInfoSet::PresentWithInterface(kControlClass);
    if (!set) return ids;
    // An error ends the list just as the end of the set does.
    for (std::uint32_t index = 0; set->HasElement(index).value_or(false); ++index) {
        // The "?" keeps an unreadable node in the count.
        ids.push_back(set->InstanceId(index).value_or("?"));
    }
    return ids;
}

}  // namespace vdm::test
