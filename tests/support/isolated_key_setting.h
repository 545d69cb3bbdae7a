// The installation's key setting under a test's control. On Linux the process gets a fresh system
// root (VDM_SYSROOT), which child processes inherit; on Windows, whose setting has one fixed place
// (%ProgramData%\TOLVIX\secret-key, in the throw-away wine prefix), a file already there is moved
// aside and put back at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/support/temporary_system_root.h"
#include "tools/crypto/key_setting.h"

namespace vdm::test {

// Fixed values, so that tests can build and check stored texts by hand.
crypto::KeySetting TestKeySetting();
// Another setting, for values "encrypted with another key".
crypto::KeySetting OtherKeySetting();

class IsolatedKeySetting {
public:
    IsolatedKeySetting();
    ~IsolatedKeySetting();
    IsolatedKeySetting(const IsolatedKeySetting&) = delete;
    IsolatedKeySetting& operator=(const IsolatedKeySetting&) = delete;

    // Where LoadKeySetting() looks.
    const std::filesystem::path& File() const noexcept { return file_; }

    // Replace the file with a protected one holding the setting, or any bytes.
    void Install(const crypto::KeySetting& setting);
    void InstallBytes(std::span<const std::uint8_t> bytes);
    void Remove();
    // The file's bytes, or nothing when there is no file.
    std::optional<std::vector<std::uint8_t>> Bytes() const;

private:
    std::optional<TemporarySystemRoot> root_;           // Linux
    std::optional<std::filesystem::path> setAside_;     // Windows: the real file while the test runs
    std::filesystem::path file_;
};

// The stored text of any plain block (whole AES blocks) under a setting: values built by hand.
std::string StoredTextOfBlock(std::span<const std::uint8_t> block, const crypto::KeySetting& setting);
// The standard base64 of `count` zero bytes: a value that decodes to that length.
std::string Base64OfZeros(std::size_t count);

// A file's bytes, or nothing when it cannot be opened.
std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::filesystem::path& file);

std::string ToHex(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> FromHex(std::string_view hex);
std::span<const std::uint8_t> Bytes(std::string_view text);

}  // namespace vdm::test
