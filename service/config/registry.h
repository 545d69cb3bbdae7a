// The service's registry helper: one open key (or none) and the few reads and writes the
// configuration needs, each failure thrown as a RegistryError with its fixed message and the
// system's error code. A value found damaged (kErrorRegistryCorrupt) is also logged at ERROR with
// the key's path and the value's name, so that damage is never taken for a missing value in
// silence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/event.h"
#include "platform/registry/registry.h"

namespace vdm::service {

class CRegistry {
public:
    CRegistry() noexcept = default;
    // `path` names the key in log lines ("SOFTWARE\TOLVIX\..."); the helpers below set it.
    explicit CRegistry(platform::RegistryKey key, std::string path = {}) noexcept;
    // Closes the key, if any.
    virtual ~CRegistry();
    // Moving leaves the source empty.
    CRegistry(CRegistry&& other) noexcept;
    CRegistry& operator=(CRegistry&& other) noexcept;
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // Creates or opens `name` under `parent` for reading and writing. A parent that is not open
    // gives an empty result. Throws "Cannot open from registry.".
    static CRegistry CreateSubKey(const platform::RegistryKey& parent, std::string_view name);
    static CRegistry CreateSubKey(const CRegistry& parent, std::string_view name);
    // Opens the existing subkey `name` with `access`; a parent that is not open gives an empty
    // result. Throws "Cannot open from registry.".
    static CRegistry OpenSubKey(const platform::RegistryKey& parent, std::string_view name, std::uint32_t access);
    static CRegistry OpenSubKey(const CRegistry& parent, std::string_view name, std::uint32_t access);

    bool IsOpen() const noexcept { return key_.IsOpen(); }
    // The key itself, for opening below it and for change notification.
    const platform::RegistryKey& Key() const noexcept { return key_; }
    const std::string& Path() const noexcept { return path_; }
    void Close() noexcept;

    // A REG_SZ text without its terminating null: data of n bytes gives n/2 - 1 characters, so a
    // text stored without the null loses its last character. Throws "Cannot read string from
    // registry" (ERROR_FILE_NOT_FOUND for a missing value, ERROR_UNSUPPORTED_TYPE for another
    // type).
    std::string ReadString(std::string_view name) const;
    // Whether a REG_SZ value `name` exists: false for ERROR_FILE_NOT_FOUND; throws "Cannot found
    // string from registry" for any other failure (another type included).
    bool HasString(std::string_view name) const;
    // A REG_DWORD value. Throws "Cannot read DWORD from registry.".
    std::uint32_t ReadDword(std::string_view name) const;
    // Stores `text` as REG_SZ, two bytes per character and no terminating null. Throws "Cannot
    // write String to registry.".
    void WriteString(std::string_view name, std::string_view text) const;
    // Deletes the subkey `name` (one without subkeys). Throws "Cannot delete key from the
    // registry".
    void DeleteSubKey(std::string_view name) const;
    // The subkey names in enumeration order. Throws "Cannot query key info from the registry" or
    // "Cannot get value info from the registry".
    std::vector<std::string> SubKeyNames() const;
    // Arms a one-shot watch: `changed` is set at the next change of this key's values or subkey
    // names (not below them), on any thread. Armed before the values are read, so that a change
    // made after the reading is not missed. Throws "Cannot watch the registry".
    void WatchOnce(platform::ManualResetEvent& changed) const;

private:
    // Throws the failed read as a RegistryError, logging a damaged value first.
    [[noreturn]] void FailRead(const char* message, std::string_view name, platform::SystemError status) const;

    platform::RegistryKey key_;
    std::string path_;
};

}  // namespace vdm::service
