/*
 * Implements the device setup interface on SetupAPI, newdev and the configuration manager. A
 * DeviceInfoSet owns one HDEVINFO, and each method taking an index first has Windows enumerate the
 * element at that position, then passes it to the call that does the work. A new device goes
 * through CreateElement, SetHardwareId, RegisterElement and InstallElement in that order. Strings
 * are UTF-8 outside and UTF-16 towards Windows, and failures carry the code of GetLastError,
 * except for one configuration manager result.
 */
#include "platform/devices/device_setup.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <newdev.h>
#include <setupapi.h>

#include <algorithm>

#include "platform/win/guid.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"

namespace vdm::platform {
namespace {

// DiInstallDevice: copy the INF's driver files. Missing from mingw-w64's newdev.h.
constexpr DWORD kInstallCopyInfDrivers = 0x00000008;

// DEVPKEY_Device_Children, defined here rather than taken from an import library.
constexpr DEVPROPKEY kDeviceChildrenProperty{
    {0x4340A6C5, 0x93FA, 0x4706, {0x97, 0x2C, 0x7B, 0x64, 0x80, 0x08, 0xA5, 0xA7}}, 9};

// Must be read right after the failing call, before another API call overwrites the value.
// SetupAPI codes have the top bit set and turn negative in the cast: ERROR_NO_SUCH_DEVINST,
// 0xE000020B, becomes -536870389.
SystemError LastError() { return static_cast<std::int32_t>(GetLastError()); }

// DiInstallDriverW and DiInstallDevice are missing from mingw-w64's import library for newdev:
// they are looked up in newdev.dll when first needed.
template <typename Function>
Function NewdevFunction(const char* name) {
    // The search is limited to System32, so a newdev.dll in the program's own directory is not
    // picked up. The module is never freed, which keeps the function pointers taken from it valid.
    static const HMODULE newdev = LoadLibraryExW(L"newdev.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (newdev == nullptr) return nullptr;
    // The step through void (*)() keeps compilers from warning about a cast between unrelated
    // function types. A name that is not found stays null.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(newdev, name)));
}

BOOL CallDiInstallDriver(const wchar_t* inf, BOOL* reboot) {
    // Looked up once, on the first call, and a null result is remembered as well. decltype uses
    // only the declaration, so no import of the function is needed at link time.
    static const auto function = NewdevFunction<decltype(&DiInstallDriverW)>("DiInstallDriverW");
    if (function == nullptr) {
        // Sets the error by hand so that callers can treat a missing function like a failed call
        // and read LastError.
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    return function(nullptr, inf, 0, reboot);
}

BOOL CallDiInstallDevice(HDEVINFO set, SP_DEVINFO_DATA* element, DWORD flags, BOOL* reboot) {
    static const auto function = NewdevFunction<decltype(&DiInstallDevice)>("DiInstallDevice");
    if (function == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    // The null driver argument leaves the choice to Windows, which takes the best match from the
    // driver store.
    return function(nullptr, set, element, nullptr, flags, reboot);
}

}  // namespace

// Sole owner of the device information set. Copying is disabled because two copies would destroy
// the same handle twice.
struct DeviceInfoSet::State {
    HDEVINFO set = INVALID_HANDLE_VALUE;

    explicit State(HDEVINFO handle) : set(handle) {}
    ~State() {
        if (set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The element at `index` as SetupDiEnumDeviceInfo gives it.
    SystemResult<SP_DEVINFO_DATA> At(std::uint32_t index) const {
        SP_DEVINFO_DATA data{};
        // SetupAPI checks cbSize to recognise the structure version and rejects the call if it is
        // not set; the same goes for the other structures filled in below.
        data.cbSize = sizeof data;
        // Past the last element this fails with ERROR_NO_MORE_ITEMS, which HasElement relies on.
        if (!SetupDiEnumDeviceInfo(set, index, &data)) return std::unexpected(LastError());
        return data;
    }
};

SystemResult<RebootNeeded> InstallDriverPackage(const std::filesystem::path& infFullPath) {
    BOOL reboot = FALSE;
    if (!CallDiInstallDriver(infFullPath.wstring().c_str(), &reboot)) return std::unexpected(LastError());
    return RebootNeeded{reboot != FALSE};
}

SystemResult<RebootNeeded> UpdateDriverForDevices(const std::string& hardwareId,
                                                  const std::filesystem::path& infFullPath) {
    BOOL reboot = FALSE;
    // Flags of 0 do not force the install: if the devices already have a driver that matches at
    // least as well, the call fails with ERROR_NO_MORE_ITEMS.
    if (!UpdateDriverForPlugAndPlayDevicesW(nullptr, ToUtf16(hardwareId).c_str(), infFullPath.wstring().c_str(), 0,
                                            &reboot)) {
        return std::unexpected(LastError());
    }
    return RebootNeeded{reboot != FALSE};
}

SystemResult<InfClass> ReadInfClass(const std::filesystem::path& infFullPath) {
    GUID classGuid{};
    wchar_t className[MAX_CLASS_NAME_LEN] = {};
    DWORD required = 0;
    if (!SetupDiGetINFClassW(infFullPath.wstring().c_str(), &classGuid, className, MAX_CLASS_NAME_LEN, &required)) {
        return std::unexpected(LastError());
    }
    return InfClass{FromWindowsGuid(classGuid), ToUtf8(className)};
}

DeviceInfoSet::DeviceInfoSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
DeviceInfoSet::DeviceInfoSet(DeviceInfoSet&&) noexcept = default;
DeviceInfoSet& DeviceInfoSet::operator=(DeviceInfoSet&&) noexcept = default;
DeviceInfoSet::~DeviceInfoSet() = default;

SystemResult<DeviceInfoSet> DeviceInfoSet::CreateEmpty(const Guid& classGuid) {
    const GUID guid = ToWindowsGuid(classGuid);
    const HDEVINFO set = SetupDiCreateDeviceInfoList(&guid, nullptr);
    // These functions signal failure with INVALID_HANDLE_VALUE, not null, so a null check would
    // miss it.
    if (set == INVALID_HANDLE_VALUE) return std::unexpected(LastError());
    return DeviceInfoSet(std::make_unique<State>(set));
}

SystemResult<DeviceInfoSet> DeviceInfoSet::PresentWithInterface(const Guid& interfaceClass) {
    const GUID guid = ToWindowsGuid(interfaceClass);
    const HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return std::unexpected(LastError());
    return DeviceInfoSet(std::make_unique<State>(set));
}

SystemResult<DeviceInfoSet> DeviceInfoSet::DeviceWithInterface(const Guid& interfaceClass,
                                                               const std::string& instanceId) {
    const GUID guid = ToWindowsGuid(interfaceClass);
    // With DIGCF_DEVICEINTERFACE the second argument is a device instance id. DIGCF_PRESENT is
    // left out, so unlike PresentWithInterface this also finds a device that is not present at the
    // moment.
    const HDEVINFO set = SetupDiGetClassDevsW(&guid, ToUtf16(instanceId).c_str(), nullptr, DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return std::unexpected(LastError());
    return DeviceInfoSet(std::make_unique<State>(set));
}

SystemResult<std::uint32_t> DeviceInfoSet::CreateElement(const std::string& className,
                                                         const Guid& classGuid) {
    const GUID guid = ToWindowsGuid(classGuid);
    SP_DEVINFO_DATA created{};
    created.cbSize = sizeof created;
    // DICD_GENERATE_ID makes Windows build a unique instance id from the name, in the form
    // ROOT\NAME\0000.
    if (!SetupDiCreateDeviceInfoW(state_->set, ToUtf16(className).c_str(), &guid, nullptr, nullptr, DICD_GENERATE_ID,
                                  &created)) {
        return std::unexpected(LastError());
    }
    // Its index is where the enumeration finds its device instance.
    for (std::uint32_t index = 0;; ++index) {
        const auto element = state_->At(index);
        // The loop has no bound of its own: if the element is not found, the enumeration's end
        // arrives here as an error.
        if (!element) return std::unexpected(element.error());
        if (element->DevInst == created.DevInst) return index;
    }
}

SystemResult<void> DeviceInfoSet::SetHardwareId(std::uint32_t index, const std::string& hardwareId) {
    auto element = state_->At(index);
    if (!element) return std::unexpected(element.error());
    // REG_MULTI_SZ: the id with its null, then the closing null.
    std::wstring list = ToUtf16(hardwareId);
    // The size of a wstring does not count its own terminator, so both nulls are added as
    // characters. An id of 7 characters gives 9 units, passed below as 18 bytes.
    list.push_back(L'\0');
    list.push_back(L'\0');
    if (!SetupDiSetDeviceRegistryPropertyW(state_->set, &*element, SPDRP_HARDWAREID,
                                           reinterpret_cast<const BYTE*>(list.data()),
                                           static_cast<DWORD>(list.size() * sizeof(wchar_t)))) {
        return std::unexpected(LastError());
    }
    return {};
}

SystemResult<void> DeviceInfoSet::RegisterElement(std::uint32_t index) {
    auto element = state_->At(index);
    if (!element) return std::unexpected(element.error());
    // Until this succeeds the element exists only in the set; registering makes it a device known
    // to Plug and Play, which InstallElement needs.
    if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, state_->set, &*element)) return std::unexpected(LastError());
    return {};
}

SystemResult<RebootNeeded> DeviceInfoSet::InstallElement(std::uint32_t index) {
    auto element = state_->At(index);
    if (!element) return std::unexpected(element.error());
    BOOL reboot = FALSE;
    if (!CallDiInstallDevice(state_->set, &*element, kInstallCopyInfDrivers, &reboot)) {
        return std::unexpected(LastError());
    }
    return RebootNeeded{reboot != FALSE};
}

SystemResult<bool> DeviceInfoSet::HasElement(std::uint32_t index) const {
    const auto element = state_->At(index);
    if (element) return true;
    // Only the end of the enumeration means "no such element"; other errors are passed on so that
    // they are not mistaken for an absent device.
    if (element.error() == kErrorNoMoreItems) return false;
    return std::unexpected(element.error());
}

SystemResult<std::string> DeviceInfoSet::InstanceId(std::uint32_t index) const {
    auto element = state_->At(index);
    if (!element) return std::unexpected(element.error());
    wchar_t id[MAX_PATH] = {};
    if (!SetupDiGetDeviceInstanceIdW(state_->set, &*element, id, MAX_PATH, nullptr)) {
        return std::unexpected(LastError());
    }
    return ToUtf8(id);
}

SystemResult<std::string> DeviceInfoSet::DeviceIdThroughConfigManager(std::uint32_t index) const {
    const auto element = state_->At(index);
    if (!element) return std::unexpected(element.error());
    SP_DEVINFO_LIST_DETAIL_DATA_W detail{};
    detail.cbSize = sizeof detail;
    // The detail supplies the machine handle the set was opened with, null for the local machine,
    // so the id is asked of the same machine.
    if (!SetupDiGetDeviceInfoListDetailW(state_->set, &detail)) return std::unexpected(LastError());
    wchar_t id[MAX_DEVICE_ID_LEN] = {};
    const CONFIGRET result =
        CM_Get_Device_ID_ExW(element->DevInst, id, MAX_DEVICE_ID_LEN, 0, detail.RemoteMachineHandle);
    // This is a CONFIGRET, a numbering separate from Win32 errors: 5 is CR_INVALID_DEVNODE here
    // but access denied there. It must not be compared with the kError constants.
    if (result != CR_SUCCESS) return std::unexpected(static_cast<std::int32_t>(result));
    return ToUtf8(id);
}

SystemResult<void> DeviceInfoSet::RemoveElementGlobally(std::uint32_t index) {
    auto element = state_->At(index);
    if (!element) return std::unexpected(element.error());
    SP_REMOVEDEVICE_PARAMS parameters{};
    // The size is that of the header alone, not of the whole structure; the full size goes to the
    // call as its last argument.
    parameters.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    parameters.ClassInstallHeader.InstallFunction = DIF_REMOVE;
    parameters.Scope = DI_REMOVEDEVICE_GLOBAL;
    parameters.HwProfile = 0;
    // The parameters must be attached to the element before DIF_REMOVE runs, since the installer
    // reads the scope from them. If attaching fails, || skips the removal and LastError still
    // belongs to the call that failed.
    if (!SetupDiSetClassInstallParamsW(state_->set, &*element, &parameters.ClassInstallHeader, sizeof parameters) ||
        !SetupDiCallClassInstaller(DIF_REMOVE, state_->set, &*element)) {
        return std::unexpected(LastError());
    }
    return {};
}

SystemResult<std::uint32_t> DeviceInfoSet::InstallFlags(std::uint32_t index) const {
    auto element = state_->At(index);
    if (!element) return std::unexpected(element.error());
    SP_DEVINSTALL_PARAMS_W parameters{};
    parameters.cbSize = sizeof parameters;
    // Windows keeps these flags with the element in this set, so a restart request left by
    // RemoveElementGlobally is visible only through the same set.
    if (!SetupDiGetDeviceInstallParamsW(state_->set, &*element, &parameters)) return std::unexpected(LastError());
    return static_cast<std::uint32_t>(parameters.Flags);
}

SystemResult<DeviceStringListProperty> DeviceInfoSet::Children(std::uint32_t index) const {
    auto element = state_->At(index);
    if (!element) return std::unexpected(element.error());
    // 1024 bytes, as the callers have always read the list.
    std::array<wchar_t, 512> buffer{};
    DEVPROPTYPE type = 0;
    DWORD size = 0;
    // A list larger than the buffer fails with ERROR_INSUFFICIENT_BUFFER and is not cut short.
    if (!SetupDiGetDevicePropertyW(state_->set, &*element, &kDeviceChildrenProperty, &type,
                                   reinterpret_cast<BYTE*>(buffer.data()), static_cast<DWORD>(sizeof buffer), &size,
                                   0)) {
        return std::unexpected(LastError());
    }
    DeviceStringListProperty property;
    property.type = type;
    if (type != kDevPropTypeStringList) return property;
    // Each string with its null, the list closed by an empty one (or by the end of the data).
    const std::size_t units = std::min<std::size_t>(size / sizeof(wchar_t), buffer.size());
    std::size_t start = 0;
    while (start < units && buffer[start] != L'\0') {
        std::size_t end = start;
        while (end < units && buffer[end] != L'\0') ++end;
        property.strings.push_back(ToUtf8(std::wstring_view(buffer.data() + start, end - start)));
        // Steps over the null. For "A", null, "B", null, null the start moves from 0 to 2 to 4,
        // where the empty string ends the list after two entries.
        start = end + 1;
    }
    return property;
}

// With no file queue and the scan-only argument FALSE, this asks the user and can restart the
// system if they agree.
void PromptForReboot() { SetupPromptReboot(nullptr, nullptr, FALSE); }

}  // namespace vdm::platform
