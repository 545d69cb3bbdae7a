// The Linux registry stand-in's value files, for tests that damage them by hand or write them as
// an earlier version of the store did. Linux only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace vdm::test {

// The file of value `valueName` of the key `keyPath` ("A\B") in `hive`, in the current system
// root, whether it exists or not.
std::filesystem::path StoredValueFile(platform::RegistryHive hive, std::string_view keyPath,
                                      std::string_view valueName);

std::vector<std::byte> ValueFileBytes(const std::filesystem::path& file);
// Replaces the file's contents in place (same file, same mode).
void SetValueFileBytes(const std::filesystem::path& file, std::span<const std::byte> bytes);

// Flips the lowest bit of the file's last byte: a disk error in the value's data.
void FlipLastBit(const std::filesystem::path& file);

// A value file as the store wrote it before it kept checksums: "VDMV", the type, the name's
// length (32-bit little-endian each), the name, the data.
std::vector<std::byte> OldFormatValueFile(std::string_view name, std::uint32_t type, std::span<const std::byte> data);

}  // namespace vdm::test
