// The manager's registry mapper: records described once (record.h) are loaded from and saved into
// registry keys by one generic Load and one generic Save.
//
// Kinds and their values (kinds.h): flags as REG_DWORD 1/0; integers of up to 32 bits as
// REG_DWORD, of 64 bits as REG_QWORD (loads take either, cut to the field's width); floating point
// as REG_SZ of the shortest plain decimal; texts as REG_SZ (loads take REG_EXPAND_SZ unexpanded);
// types with their own text conversion as REG_SZ of that text; lists of records as a subkey with
// "Count" and one subkey per element ("0", "1", ...); other lists as REG_MULTI_SZ; maps of records
// as a subkey with one subkey per entry, named by its key's text; nested records as a subkey, or
// in the same key with "embed"; references as the value they refer to.
//
// Stateless: every call may run on any thread, one call per key at a time.
#pragma once

#include <expected>
#include <string_view>

#include "platform/registry/registry.h"
#include "tools/winregistry/error.h"
#include "tools/winregistry/load.h"
#include "tools/winregistry/record.h"
#include "tools/winregistry/save.h"
#include "tools/winregistry/value_io.h"

namespace vdm::winregistry {

// Fills `record` from the key `path` under `root` ("": root itself), opened for reading. An
// opening error (not found, say) is returned as it is and nothing changes; otherwise the record
// takes every value present, and a load error leaves the fields before the failing one loaded.
template <Record T>
std::expected<void, Error> Load(const platform::RegistryKey& root, std::string_view path, T& record) {
    auto key = OpenForReading(root, path);
    if (!key) return std::unexpected(Error::FromSystem(key.error()));
    return detail::LoadRecord(*key, record);
}

// Writes `record` into the key `path` under `root`, created with the keys missing on the way. An
// error ends the save and leaves the key partly written.
template <Record T>
std::expected<void, Error> Save(const platform::RegistryKey& root, std::string_view path, const T& record) {
    auto key = CreateForWriting(root, path);
    if (!key) return std::unexpected(Error::FromSystem(key.error()));
    return detail::SaveRecord(*key, record);
}

}  // namespace vdm::winregistry
