/*
 * Puts a chosen key setting at the path the program reads, and builds stored texts and byte values
 * for comparison. The constructor settles that path, and installing, removing and reading all work
 * on it. The destructor deletes what is there before it moves a set-aside file back. The free
 * functions keep no state between calls.
 */
#include "tests/support/isolated_key_setting.h"

#include <fstream>
#include <stdexcept>

#include "platform/crypto/aes_cbc.h"
#include "platform/files/protected_file.h"
#include "tools/crypto/base64.h"

namespace vdm::test {

crypto::KeySetting TestKeySetting() {
    crypto::KeySetting setting;
    for (std::size_t i = 0; i < setting.key.size(); ++i) setting.key[i] = static_cast<std::uint8_t>(0xA0 + i);
    // The bytes run 0x01, 0x11, 0x21 and so on; the cast keeps the low eight bits.
    for (std::size_t i = 0; i < setting.iv.size(); ++i) setting.iv[i] = static_cast<std::uint8_t>(0x10 * i + 1);
    for (std::size_t i = 0; i < setting.filler.size(); ++i) setting.filler[i] = static_cast<std::uint8_t>(0xF0 + i);
    return setting;
}

crypto::KeySetting OtherKeySetting() {
    crypto::KeySetting setting = TestKeySetting();
    // One flipped bit (0xBF becomes 0xBE) makes another key, while iv and filler stay equal.
    setting.key[31] ^= 0x01;
    return setting;
}

IsolatedKeySetting::IsolatedKeySetting() {
#ifdef _WIN32
    file_ = crypto::KeySettingFile();
    if (std::filesystem::exists(file_)) {
        setAside_ = file_;
        setAside_->replace_filename("secret-key.set-aside-by-test");
        std::filesystem::rename(file_, *setAside_);
    }
#else
    // The new root has to be in place before the path is asked for, or file_ would lie outside it.
    root_.emplace("vdm-secret-test");
    file_ = crypto::KeySettingFile();
#endif
}

IsolatedKeySetting::~IsolatedKeySetting() {
    // The overloads with an error code report failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    if (setAside_) std::filesystem::rename(*setAside_, file_, ignored);
}

void IsolatedKeySetting::Install(const crypto::KeySetting& setting) { InstallBytes(crypto::EncodeKeySetting(setting)); }

void IsolatedKeySetting::InstallBytes(std::span<const std::uint8_t> bytes) {
    Remove();
    if (auto created = platform::CreateProtectedFile(file_, bytes); !created)
        throw std::runtime_error("cannot install the test key setting, error " + std::to_string(created.error().systemCode));
}

// A missing file is no error, so this may be called twice; other failures throw.
void IsolatedKeySetting::Remove() { std::filesystem::remove(file_); }

std::optional<std::vector<std::uint8_t>> IsolatedKeySetting::Bytes() const { return ReadFileBytes(file_); }

std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // An empty file still opens and gives an empty vector, not nothing.
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string StoredTextOfBlock(std::span<const std::uint8_t> block, const crypto::KeySetting& setting) {
    const auto encrypted = platform::AesCbc(platform::AesDirection::encrypt, setting.key, setting.iv, block);
    if (!encrypted) throw std::runtime_error("AES refused the test block");
    return crypto::Base64Encode(*encrypted);
}

std::string Base64OfZeros(std::size_t count) { return crypto::Base64Encode(std::vector<std::uint8_t>(count, 0)); }

std::string ToHex(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        // High half first: 0x3A gives "3a".
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

std::vector<std::uint8_t> FromHex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    // An odd last digit is dropped, so "abc" gives only 0xAB; a pair such as "zz" makes std::stoi
    // throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// The span only borrows the text's memory, so the text must outlive it.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vdm::test
