// The registry reads and writes the mapper is built from, over the platform's registry. Reads
// tell a missing value (kErrorFileNotFound) from one of another type (kErrorUnsupportedType) or
// of a malformed size (kErrorInvalidData); every other code is the registry's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/system_error.h"
#include "platform/registry/registry.h"

namespace vdm::winregistry {

// KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY: what Save opens and creates keys with.
inline constexpr std::uint32_t kWriteAccess =
    platform::kKeyRead | platform::kKeySetValue | platform::kKeyCreateSubKey;

// REG_DWORD (zero-extended) or REG_QWORD.
platform::SystemResult<std::uint64_t> ReadInteger(const platform::RegistryKey& key, std::string_view name);
// REG_DWORD only.
platform::SystemResult<std::uint32_t> ReadDword(const platform::RegistryKey& key, std::string_view name);
// REG_SZ or REG_EXPAND_SZ (not expanded), with or without its terminating null; the text ends at
// the first null.
platform::SystemResult<std::string> ReadText(const platform::RegistryKey& key, std::string_view name);
// REG_MULTI_SZ: the texts between the nulls, a last one without its null included.
platform::SystemResult<std::vector<std::string>> ReadTexts(const platform::RegistryKey& key, std::string_view name);

platform::SystemError WriteDword(const platform::RegistryKey& key, std::string_view name, std::uint32_t value);
platform::SystemError WriteQword(const platform::RegistryKey& key, std::string_view name, std::uint64_t value);
// REG_SZ with its terminating null.
platform::SystemError WriteText(const platform::RegistryKey& key, std::string_view name, std::string_view text);
platform::SystemError WriteTexts(const platform::RegistryKey& key, std::string_view name,
                                 const std::vector<std::string>& texts);

platform::SystemResult<platform::RegistryKey> OpenForReading(const platform::RegistryKey& key, std::string_view path);
// Creates every missing key on the way.
platform::SystemResult<platform::RegistryKey> CreateForWriting(const platform::RegistryKey& key, std::string_view path);
// The subkeys' names in enumeration order.
platform::SystemResult<std::vector<std::string>> SubKeyNames(const platform::RegistryKey& key);

// Deletes the subkey `name` with everything below it; a missing subkey is success.
platform::SystemError RecurseDeleteKey(const platform::RegistryKey& key, std::string_view name);

}  // namespace vdm::winregistry
