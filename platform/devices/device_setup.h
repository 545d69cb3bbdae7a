// Driver packages and device nodes: the SetupAPI and driver-installation calls the device
// commands make, one function per call, each reporting the system's status code as Windows
// numbers it (system_error.h) so that the callers' algorithms are written once.
//
// Windows calls SetupAPI and newdev. Linux keeps a stand-in under the system root:
//   - the driver store: <root>/var/lib/vdm/driverstore/<inf stem>/ holding the INF file, the files
//     its [SourceDisksFiles] name that lie beside it, and "version" (the INF's DriverVer);
//   - device nodes in the registry store under SYSTEM\CurrentControlSet\Enum\<instance id>
//     (values "HardwareID" REG_MULTI_SZ, "ClassGUID", "Class", "DriverVersion" once installed,
//     "Children" REG_MULTI_SZ written by the driver), instance ids ROOT\<CLASS NAME>\NNNN (the
//     INF's class name in upper case, NNNN the lowest free number from 0000);
//   - removal asks the running reference driver (its request socket, devices/standin/wire_protocol.h) to stop
//     the device; without a running driver the node goes at once.
// Changing the driver store or the device tree needs root (HKLM is writable by root only):
// kErrorAccessDenied otherwise. An INF the stand-in can not read gives the setup calls' codes:
// inf::kErrorGeneralSyntax for a malformed file, kErrorInvalidClass without Class or ClassGuid
// (inf_file.h). The setup codes have no system text, on Windows as here: SystemErrorText gives
// "Unknown error ..." for them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/guid.h"
#include "platform/core/system_error.h"

namespace vdm::platform {

// Codes of the device-installation calls beyond system_error.h.
inline constexpr std::int32_t kErrorNoSuchDevinst = static_cast<std::int32_t>(0xE000020B);
inline constexpr std::int32_t kErrorNoDriverSelected = static_cast<std::int32_t>(0xE0000203);
inline constexpr std::int32_t kErrorInvalidClass = static_cast<std::int32_t>(0xE0000209);
inline constexpr std::int32_t kErrorNoSuchDevinstId = kErrorNoSuchDevinst;
inline constexpr std::int32_t kErrorClassMismatch = static_cast<std::int32_t>(0xE0000201);
inline constexpr std::int32_t kErrorDevinstAlreadyExists = static_cast<std::int32_t>(0xE0000207);

// Every result that may ask for a restart carries the flag next to the value.
struct RebootNeeded {
    bool needed = false;
};

// DiInstallDriverW(no window, inf, no flags). kErrorNoMoreItems when the store already holds the
// same or a newer version (Linux: DriverVer's date first, then its version); kErrorFileNotFound when
// the INF or a file it names is missing.
SystemResult<RebootNeeded> InstallDriverPackage(const std::filesystem::path& infFullPath);

// UpdateDriverForPlugAndPlayDevicesW(no window, hardware id, inf, no flags): moves the present
// nodes of the hardware id to the package (putting it into the store first). kErrorNoSuchDevinst
// when no node has that id, kErrorNoMoreItems when every one has this package already.
SystemResult<RebootNeeded> UpdateDriverForDevices(const std::string& hardwareId,
                                                  const std::filesystem::path& infFullPath);

struct InfClass {
    Guid classGuid;
    std::string className;  // at most 31 characters
};
// SetupDiGetINFClassW (a buffer of 32 characters: kErrorInsufficientBuffer for a longer name).
SystemResult<InfClass> ReadInfClass(const std::filesystem::path& infFullPath);

// SetupDiGetDeviceInstallParams flags that ask for a restart.
inline constexpr std::uint32_t kDiNeedRestart = 0x80;
inline constexpr std::uint32_t kDiNeedReboot = 0x100;

// DEVPROPTYPE of a list of strings (DEVPROP_TYPE_STRING_LIST).
inline constexpr std::uint32_t kDevPropTypeStringList = 0x2012;

// A device property as SetupDiGetDevicePropertyW gives it: its type and, for a string list, the
// strings in their order.
struct DeviceStringListProperty {
    std::uint32_t type = 0;
    std::vector<std::string> strings;
};

// A device information set (HDEVINFO) and the calls made on it. Destroyed with the object
// (SetupDiDestroyDeviceInfoList).
class DeviceInfoSet {
public:
    // SetupDiCreateDeviceInfoList(class, no window).
    static SystemResult<DeviceInfoSet> CreateEmpty(const Guid& classGuid);
    // SetupDiGetClassDevsW(interface class, no enumerator, no window,
    // DIGCF_PRESENT | DIGCF_DEVICEINTERFACE): the present nodes that expose the interface class.
    // Linux: the installed nodes (DriverVersion set) whose stored package registers the interface
    // class for their hardware id (an AddInterface directive), ordered by instance id.
    static SystemResult<DeviceInfoSet> PresentWithInterface(const Guid& interfaceClass);
    // SetupDiGetClassDevsW(interface class, enumerator `instanceId`, no window, DIGCF_DEVICEINTERFACE):
    // the one device `instanceId` when it exposes the interface class. Linux: the node when it
    // exists and its stored package registers the interface class (as PresentWithInterface decides),
    // otherwise an empty set (HasElement(0) is false).
    static SystemResult<DeviceInfoSet> DeviceWithInterface(const Guid& interfaceClass,
                                                           const std::string& instanceId);

    DeviceInfoSet(DeviceInfoSet&&) noexcept;
    DeviceInfoSet& operator=(DeviceInfoSet&&) noexcept;
    ~DeviceInfoSet();

    // SetupDiCreateDeviceInfoW(name, class, no description, no window, DICD_GENERATE_ID); the new
    // element becomes element 0 of an empty set. Returns its index. kErrorClassMismatch for a class
    // other than the set's.
    SystemResult<std::uint32_t> CreateElement(const std::string& className, const Guid& classGuid);
    // SetupDiSetDeviceRegistryPropertyW(SPDRP_HARDWAREID) with a REG_MULTI_SZ list of one id.
    SystemResult<void> SetHardwareId(std::uint32_t element, const std::string& hardwareId);
    // SetupDiCallClassInstaller(DIF_REGISTERDEVICE). Linux: creates the node key; when another
    // creator took the generated number meanwhile, the element moves to the next free one.
    SystemResult<void> RegisterElement(std::uint32_t element);
    // DiInstallDevice(no window, set, element, no driver, DIIDFLAG_INSTALLCOPYINFDRIVERS).
    // kErrorNoDriverSelected when no stored package names the element's hardware id.
    SystemResult<RebootNeeded> InstallElement(std::uint32_t element);

    // SetupDiEnumDeviceInfo: true while an element exists at `index`, false past the end
    // (kErrorNoMoreItems), the code for other failures.
    SystemResult<bool> HasElement(std::uint32_t index) const;
    // SetupDiGetDeviceInstanceIdW (buffer of 260 characters).
    SystemResult<std::string> InstanceId(std::uint32_t element) const;
    // SetupDiGetDeviceInfoListDetailW + CM_Get_Device_ID_ExW (200 characters); a failure of the
    // latter is its CONFIGRET.
    SystemResult<std::string> DeviceIdThroughConfigManager(std::uint32_t element) const;
    // SetupDiSetClassInstallParamsW(DIF_REMOVE, DI_REMOVEDEVICE_GLOBAL, profile 0) then
    // SetupDiCallClassInstaller(DIF_REMOVE). On Linux the removal waits for the driver (it tells an
    // open handle and waits a bounded time); a removal that can not complete now leaves the node
    // marked and sets kDiNeedReboot in the install parameters, as does a driver that does not answer
    // within 30 seconds. The element stays in the set; kErrorNoSuchDevinst once its node is gone.
    SystemResult<void> RemoveElementGlobally(std::uint32_t element);
    // SetupDiGetDeviceInstallParamsW: the Flags field.
    SystemResult<std::uint32_t> InstallFlags(std::uint32_t element) const;
    // SetupDiGetDevicePropertyW(DEVPKEY_Device_Children) into a buffer of 1024 bytes: the type,
    // and the strings when it is kDevPropTypeStringList. kErrorNotFound when the device has no
    // children, kErrorInsufficientBuffer when the list outgrows the buffer. Linux: the node's
    // "Children" value; REG_MULTI_SZ is a string list, another value type gives another property
    // type (REG_SZ a string, REG_DWORD a 32-bit number, the rest binary).
    SystemResult<DeviceStringListProperty> Children(std::uint32_t element) const;

private:
    struct State;
    explicit DeviceInfoSet(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// SetupPromptReboot(no file queue, no window, not scan-only). Linux: writes on standard error that
// the system (the reference driver) must be restarted to finish the change.
void PromptForReboot();

}  // namespace vdm::platform
