// The system registry: the hives HKLM and HKCU, keys, typed values and change notification.
// Every call mirrors one Win32 registry function and returns its status code (system_error.h,
// kErrorSuccess on success) on every target; names are UTF-8, data raw bytes plus a type. REG_SZ
// data is UTF-16LE and kept byte for byte, with or without a terminating null.
//
// Windows calls the registry itself. Linux keeps a file-backed store of its own under the system
// root (system_root.h): HKLM in <root>/var/lib/vdm/registry/HKLM, HKCU in
// <user config folder>/vdm/registry/HKCU; a folder per key and a file per value, written atomically
// and durably, shared safely by concurrent processes and watched through inotify. A value file
// found damaged there (it fails its checksum or does not parse) is still enumerated by name, but
// reading it (QueryValue, GetValue, EnumValue with type or data) gives kErrorRegistryCorrupt, never
// its data; Windows' own registry never reports that for one value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/system_error.h"

namespace vdm::platform {

enum class RegistryHive { localMachine, currentUser };

// Value types.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegLink = 6;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// Access rights of a key handle.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kKeyNotify = 0x0010;
inline constexpr std::uint32_t kKeyCreateLink = 0x0020;
inline constexpr std::uint32_t kKeyWow64_64Key = 0x0100;
inline constexpr std::uint32_t kKeyWow64_32Key = 0x0200;
inline constexpr std::uint32_t kDeleteAccess = 0x00010000;
inline constexpr std::uint32_t kReadControl = 0x00020000;
inline constexpr std::uint32_t kWriteDac = 0x00040000;
inline constexpr std::uint32_t kWriteOwner = 0x00080000;
inline constexpr std::uint32_t kKeyRead = 0x00020019;
inline constexpr std::uint32_t kKeyWrite = 0x00020006;
inline constexpr std::uint32_t kKeyExecute = 0x00020019;
inline constexpr std::uint32_t kKeyAllAccess = 0x000F003F;
inline constexpr std::uint32_t kMaximumAllowed = 0x02000000;
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kGenericExecute = 0x20000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kGenericRead = 0x80000000;

// GetValue's type restriction and behaviour flags.
inline constexpr std::uint32_t kRrfRtRegNone = 0x0001;
inline constexpr std::uint32_t kRrfRtRegSz = 0x0002;
inline constexpr std::uint32_t kRrfRtRegExpandSz = 0x0004;
inline constexpr std::uint32_t kRrfRtRegBinary = 0x0008;
inline constexpr std::uint32_t kRrfRtRegDword = 0x0010;
inline constexpr std::uint32_t kRrfRtRegMultiSz = 0x0020;
inline constexpr std::uint32_t kRrfRtRegQword = 0x0040;
inline constexpr std::uint32_t kRrfRtDword = kRrfRtRegBinary | kRrfRtRegDword;  // REG_BINARY of 4 bytes too
inline constexpr std::uint32_t kRrfRtQword = kRrfRtRegBinary | kRrfRtRegQword;  // REG_BINARY of 8 bytes too
inline constexpr std::uint32_t kRrfRtAny = 0x0000FFFF;
inline constexpr std::uint32_t kRrfNoExpand = 0x10000000;
inline constexpr std::uint32_t kRrfZeroOnFailure = 0x20000000;

// NotifyChange filter.
inline constexpr std::uint32_t kRegNotifyChangeName = 0x1;        // a subkey added or deleted
inline constexpr std::uint32_t kRegNotifyChangeAttributes = 0x2;
inline constexpr std::uint32_t kRegNotifyChangeLastSet = 0x4;     // a value set or deleted
inline constexpr std::uint32_t kRegNotifyChangeSecurity = 0x8;
inline constexpr std::uint32_t kRegNotifyThreadAgnostic = 0x10000000;

// The longest names, in UTF-16 code units.
inline constexpr std::size_t kMaxKeyNameLength = 256;
inline constexpr std::size_t kMaxValueNameLength = 16383;

// QueryInfo: lengths in UTF-16 code units without a terminating null, data sizes in bytes.
struct RegistryKeyInfo {
    std::uint32_t subKeys = 0;
    std::uint32_t maxSubKeyLength = 0;
    std::uint32_t values = 0;
    std::uint32_t maxValueNameLength = 0;
    std::uint32_t maxValueLength = 0;
};

struct RegistryKeyState;

// Owns one open key (a hive root is predefined and never closed). Paths below a key use "\"
// between names; names compare without regard to case and keep the case they were created with.
// One key may be used from several threads at once; Close may be called from another thread to
// wake a synchronous NotifyChange.
class RegistryKey {
public:
    RegistryKey() noexcept;
    ~RegistryKey();
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // The root of a hive, with full access.
    static RegistryKey Root(RegistryHive hive);

    bool IsOpen() const noexcept;

    // RegOpenKeyExW: `subKey` "" opens this key again.
    SystemError Open(std::string_view subKey, std::uint32_t access, RegistryKey& opened) const;
    // RegCreateKeyExW: creates every missing key on the path; `created` tells whether the last one
    // was new.
    SystemError Create(std::string_view subKey, std::uint32_t access, RegistryKey& result,
                       bool* created = nullptr) const;
    // RegDeleteKeyW: a key with subkeys is refused with kErrorAccessDenied; "" deletes this key.
    SystemError DeleteSubKey(std::string_view subKey) const;
    // RegDeleteTreeW: the key and everything below it; "" empties this key (subkeys and values)
    // and keeps it.
    SystemError DeleteTree(std::string_view subKey) const;
    // RegCloseKey; a closed or predefined key succeeds and stays as it is.
    SystemError Close() noexcept;

    // RegSetValueExW: the bytes are stored as given, whatever the type.
    SystemError SetValue(std::string_view name, std::uint32_t type, std::span<const std::byte> data) const;
    // RegGetValueW: reads `name` of this key or of `subKey` under it, restricted to the types in
    // `flags` (kErrorUnsupportedType otherwise). With `data` null only the size is asked;
    // kErrorMoreData when `*size` is too small. REG_EXPAND_SZ comes expanded as REG_SZ unless
    // kRrfNoExpand is given.
    SystemError GetValue(std::string_view subKey, std::string_view name, std::uint32_t flags, std::uint32_t* type,
                         void* data, std::uint32_t* size) const;
    // RegQueryValueExW: the raw value.
    SystemError QueryValue(std::string_view name, std::uint32_t* type, void* data, std::uint32_t* size) const;
    // RegDeleteValueW.
    SystemError DeleteValue(std::string_view name) const;
    // RegQueryInfoKeyW.
    SystemError QueryInfo(RegistryKeyInfo& info) const;
    // RegEnumKeyExW: `capacity` counts UTF-16 code units including the terminating null, so a name
    // needs its length + 1 (kErrorMoreData otherwise); kErrorNoMoreItems past the end.
    SystemError EnumKey(std::uint32_t index, std::uint32_t capacity, std::string& name) const;
    // RegEnumValueW: `nameCapacity` as EnumKey's capacity; type, data and size as QueryValue.
    SystemError EnumValue(std::uint32_t index, std::uint32_t nameCapacity, std::string& name, std::uint32_t* type,
                          void* data, std::uint32_t* size) const;
    // RegNotifyChangeKeyValue. As on Windows, the first call on a key fixes what the key watches
    // (the filter, the key alone or its subtree) for as long as it is open; later calls keep that.
    // Asynchronous: arms `event`, which the next change watched sets once (call again to re-arm);
    // the event must outlive its arming. Synchronous: returns after that change, or when the key is
    // closed from another thread. Closing the key sets its armed events.
    SystemError NotifyChange(bool watchSubtree, std::uint32_t filter, ManualResetEvent* event,
                             bool asynchronous) const;

private:
    explicit RegistryKey(std::unique_ptr<RegistryKeyState> state) noexcept;
    std::unique_ptr<RegistryKeyState> state_;
};

// Value data in the registry's own layouts, the same on every target: a text as UTF-16LE with its
// terminating null unless `terminated` is false (REG_SZ, REG_EXPAND_SZ); a list of texts, each
// with its null, then the closing null (REG_MULTI_SZ); a 32-bit number, little-endian (REG_DWORD).
std::vector<std::byte> TextValueData(std::string_view utf8, bool terminated = true);
std::vector<std::byte> MultiTextValueData(std::span<const std::string> texts);
std::vector<std::byte> DwordValueData(std::uint32_t value);

// Reads a whole value through GetValue, growing the buffer as needed.
SystemError ReadValue(const RegistryKey& key, std::string_view subKey, std::string_view name,
                      std::uint32_t flags, std::uint32_t& type, std::vector<std::byte>& data);

}  // namespace vdm::platform
