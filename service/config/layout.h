// Where the configuration lives: the registry keys and values and the storage folder names. The
// service and the manager both build the layout from these names.
#pragma once

#include <cstdint>
#include <string_view>

namespace vdm::service::layout {

// HKEY_LOCAL_MACHINE\SOFTWARE\TOLVIX\QUORVANE.CL.drv\{instances,parameters}
inline constexpr std::string_view kMakerKeyPath = "SOFTWARE\\TOLVIX";
inline constexpr std::string_view kProductKeyName = "QUORVANE.CL.drv";
inline constexpr std::string_view kInstancesKeyName = "instances";
inline constexpr std::string_view kParametersKeyName = "parameters";

// Storage folders: <common application data>\TOLVIX\QUORVANE.CL.drv\<device key name>.
inline constexpr std::string_view kMakerFolderName = "TOLVIX";
inline constexpr std::string_view kProductFolderName = "QUORVANE.CL.drv";

// Device values.
inline constexpr std::string_view kNameValue = "Name";
inline constexpr std::string_view kAdminPasswordValue = "AdminPassword";
inline constexpr std::string_view kGroupsValue = "Groups";
inline constexpr std::string_view kHttpPortValue = "HttpPort";
inline constexpr std::string_view kHttpsPortValue = "HttpsPort";

// Global values (the service reads the first three).
inline constexpr std::string_view kSslCertificateValue = "SSLCertificate";
inline constexpr std::string_view kSslPrivateValue = "SSLPrivate";
inline constexpr std::string_view kGlobalAdminPasswordValue = "AdminPassword";
inline constexpr std::string_view kGlobalGroupsValue = "Groups";
inline constexpr std::string_view kStartupCheckUpdateValue = "StartupCheckUpdate";

// Per-user values (HKEY_CURRENT_USER, same path as the global ones).
inline constexpr std::string_view kSelectedGroupsValue = "SelectedGroups";
inline constexpr std::string_view kActiveGroupsValue = "ActiveGroups";
inline constexpr std::string_view kActiveSearchValue = "ActiveSearch";
inline constexpr std::string_view kSearchValue = "Search";

// Access rights: reading and watching; create-or-open and writing.
inline constexpr std::uint32_t kReadAccess = 0x20019;
inline constexpr std::uint32_t kWriteAccess = 0x2001F;

// The argument of the remove command that stands for every device.
inline constexpr std::string_view kAllDevices = "all";

}  // namespace vdm::service::layout
