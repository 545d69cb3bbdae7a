// The installation's key setting: the AES key, the initialisation vector and the filler table of
// the stored secrets, shared by both deliverables. It is generated once, from the system's random
// source, by the first administrator's process that needs it, and kept in a protected file that
// only administrators can read. There is no built-in value: a process that cannot read the
// setting cannot encrypt or decrypt.
//
// File layout (74 bytes): "VDMK", format version (16 bits, little-endian), the key (32 bytes),
// the vector (16), the filler table (16), CRC-32 of everything before it (little-endian).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/aes_cbc.h"
#include "tools/crypto/secret_block.h"

namespace vdm::crypto {

struct KeySetting {
    std::array<std::uint8_t, platform::kAesKeyBytes> key{};
    std::array<std::uint8_t, platform::kAesBlockBytes> iv{};
    std::array<std::uint8_t, kFillerTableBytes> filler{};

    friend bool operator==(const KeySetting&, const KeySetting&) = default;
};

inline constexpr std::size_t kKeySettingFileBytes = 4 + 2 + 32 + 16 + 16 + 4;

std::vector<std::uint8_t> EncodeKeySetting(const KeySetting& setting);
// Nothing for a file that is not exactly one intact setting of the known version.
std::optional<KeySetting> DecodeKeySetting(std::span<const std::uint8_t> file);

// Where the installation keeps it: "secret-key" in the protected folder.
std::filesystem::path KeySettingFile();

// Reads the setting. When there is none yet, the process is elevated and the configuration holds
// no value that looks encrypted (encrypted_secrets_in_store.h), generates one and stores it; of
// processes racing to do so, every one ends with the same setting (the losers read the winner's
// file). A missing setting while encrypted values are stored, and a damaged file, are reported,
// never replaced. The error is a sentence saying that the key setting cannot be read, and why.
std::expected<KeySetting, std::string> LoadKeySetting(const std::filesystem::path& file = KeySettingFile());

}  // namespace vdm::crypto
