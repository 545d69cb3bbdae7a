/*
 * Loads the installation's key setting from its protected file and creates that file when it is
 * missing and the conditions for a new key hold. LoadKeySetting reads first; only a missing file
 * leads on to the elevation check, the check of the store and then Generate, which cuts one random
 * buffer into the three parts, encodes them and stores the result. The normal read and the lost
 * race both end in Decoded, so content from disk is used only when its size, magic, version and
 * CRC-32 agree.
 */
#include "tools/crypto/key_setting.h"

#include <algorithm>

#include "platform/core/elevation.h"
#include "platform/files/protected_file.h"
#include "platform/core/random.h"
#include "tools/crypto/crc32.h"
#include "tools/crypto/encrypted_secrets_in_store.h"

namespace vdm::crypto {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'V', 'D', 'M', 'K'};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderBytes = 6;
// 74 - 4 = 70, which is also the number of bytes the CRC-32 covers.
constexpr std::size_t kCrcOffset = kKeySettingFileBytes - 4;
// 32 + 16 + 16 = 64 bytes; with the header's 6 and the CRC-32's 4 they make up the 74 of the file.
constexpr std::size_t kSettingBytes = platform::kAesKeyBytes + platform::kAesBlockBytes + kFillerTableBytes;

// The key, the vector and the filler table, in this order.
void SplitInto(KeySetting& setting, std::span<const std::uint8_t, kSettingBytes> bytes) {
    std::ranges::copy(bytes.first<platform::kAesKeyBytes>(), setting.key.begin());
    std::ranges::copy(bytes.subspan<platform::kAesKeyBytes, platform::kAesBlockBytes>(), setting.iv.begin());
    std::ranges::copy(bytes.last<kFillerTableBytes>(), setting.filler.begin());
}

// u8string gives UTF-8 whatever the code page of the system, and the copy turns its char8_t units
// into char.
std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string Describe(const platform::ProtectedFileFailure& failure) {
    std::string text;
    switch (failure.error) {
        case platform::ProtectedFileError::missing: text = "not found"; break;
        case platform::ProtectedFileError::accessDenied: text = "access denied"; break;
        case platform::ProtectedFileError::notProtected:
            text = "the file is not protected (others than administrators can read or replace it)";
            break;
        // A setting has one fixed size, so a file above the read limit cannot be one.
        case platform::ProtectedFileError::tooLarge: text = "the file is damaged"; break;
        case platform::ProtectedFileError::alreadyExists: text = "the file already exists"; break;
        case platform::ProtectedFileError::failed: text = "the system refused"; break;
    }
    if (failure.systemCode != 0) text += " (error " + std::to_string(failure.systemCode) + ")";
    return text;
}

std::unexpected<std::string> CannotRead(const std::filesystem::path& file, const std::string& reason) {
    return std::unexpected("the secret key setting cannot be read (" + PathText(file) + "): " + reason);
}

std::expected<KeySetting, std::string> Decoded(const std::filesystem::path& file, std::span<const std::uint8_t> content) {
    if (std::optional<KeySetting> setting = DecodeKeySetting(content)) return *setting;
    return CannotRead(file, "the file is damaged");
}

std::expected<KeySetting, std::string> Generate(const std::filesystem::path& file) {
    std::array<std::uint8_t, kSettingBytes> random{};
    if (auto filled = platform::FillRandom(random); !filled)
        return CannotRead(file, "not found, and the system gave no random bytes to create it (error " +
                                    std::to_string(filled.error()) + ")");
    KeySetting setting;
    SplitInto(setting, random);

    // The new setting is returned only once it is stored. Handing it out after a failed creation
    // would let secrets be encrypted with a key that nobody can load again.
    auto created = platform::CreateProtectedFile(file, EncodeKeySetting(setting));
    if (created) return setting;
    if (created.error().error != platform::ProtectedFileError::alreadyExists)
        return CannotRead(file, "not found, and creating it failed: " + Describe(created.error()));
    // Another process stored its setting first: that one is the installation's.
    auto winner = platform::ReadProtectedFile(file, kKeySettingFileBytes);
    if (!winner) return CannotRead(file, Describe(winner.error()));
    return Decoded(file, *winner);
}

}  // namespace

std::vector<std::uint8_t> EncodeKeySetting(const KeySetting& setting) {
    std::vector<std::uint8_t> file(kMagic.begin(), kMagic.end());
    // Low byte first: version 1 is stored as 01 00.
    file.push_back(static_cast<std::uint8_t>(kVersion));
    file.push_back(static_cast<std::uint8_t>(kVersion >> 8));
    file.insert(file.end(), setting.key.begin(), setting.key.end());
    file.insert(file.end(), setting.iv.begin(), setting.iv.end());
    file.insert(file.end(), setting.filler.begin(), setting.filler.end());
    // Must be computed before its own bytes are appended, since DecodeKeySetting checks it over
    // the 70 bytes in front of it.
    const std::uint32_t crc = Crc32(file);
    // Appends the low byte first: 0x12345678 becomes 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) file.push_back(static_cast<std::uint8_t>(crc >> shift));
    return file;
}

std::optional<KeySetting> DecodeKeySetting(std::span<const std::uint8_t> file) {
    // The size is compared first because the magic, the version and the CRC-32 are then read at
    // fixed positions without further checks.
    if (file.size() != kKeySettingFileBytes || !std::equal(kMagic.begin(), kMagic.end(), file.begin()) ||
        (file[4] | (file[5] << 8)) != kVersion)
        return std::nullopt;
    const std::uint32_t storedCrc = std::uint32_t{file[kCrcOffset]} | (std::uint32_t{file[kCrcOffset + 1]} << 8) |
                                    (std::uint32_t{file[kCrcOffset + 2]} << 16) |
                                    (std::uint32_t{file[kCrcOffset + 3]} << 24);
    if (Crc32(file.first(kCrcOffset)) != storedCrc) return std::nullopt;

    KeySetting setting;
    // Bytes 6 to 69, without the header and the CRC-32.
    SplitInto(setting, file.subspan<kHeaderBytes, kSettingBytes>());
    return setting;
}

std::filesystem::path KeySettingFile() { return platform::ProtectedFolder() / "secret-key"; }

std::expected<KeySetting, std::string> LoadKeySetting(const std::filesystem::path& file) {
    // A relative name would put the secret wherever the process happens to run.
    if (!file.is_absolute()) return CannotRead(file, "the folder of protected files is unknown");
    // The limit is the exact size of a setting; a shorter file is left for DecodeKeySetting to
    // refuse.
    auto content = platform::ReadProtectedFile(file, kKeySettingFileBytes);
    if (content) return Decoded(file, *content);
    // Only a missing file may lead to a new key. With access denied, for example, a setting may
    // well exist, and the secrets depend on it.
    if (content.error().error != platform::ProtectedFileError::missing) return CannotRead(file, Describe(content.error()));
    if (!platform::IsElevated())
        return CannotRead(file, "not found, and only an administrator's process may create it");
    // A lost setting is not a first run: a new key would quietly turn every stored password into
    // one that fails its check.
    const auto encrypted = StoreHoldsEncryptedSecrets();
    // A store that cannot be read may hold encrypted secrets, so it blocks a new key just as a hit
    // does.
    if (!encrypted)
        return CannotRead(file, "not found, and the configuration could not be checked for encrypted secrets: " +
                                    encrypted.error());
    if (*encrypted)
        return CannotRead(file, "not found, while the configuration holds secrets encrypted with it; restore the "
                                "file from its backup (a new key could not read them)");
    return Generate(file);
}

}  // namespace vdm::crypto
