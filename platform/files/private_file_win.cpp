#include "platform/files/private_file.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/core/random.h"
#include "platform/core/unique_handle.h"

namespace vdm::platform {
namespace {

std::unexpected<std::error_code> Failure(DWORD code) {
    return std::unexpected(std::error_code(static_cast<int>(code), std::system_category()));
}

// A name no other writer picks: the file name, a dot and 16 random hex digits.
std::expected<std::filesystem::path, std::error_code> TemporaryNameFor(const std::filesystem::path& file) {
    std::array<std::uint8_t, 8> random{};
    if (const auto filled = FillRandom(random); !filled) {
        return Failure(filled.error());
    }
    constexpr const wchar_t* kDigits = L"0123456789abcdef";
    std::wstring suffix;
    for (const std::uint8_t byte : random) {
        suffix += kDigits[byte >> 4];
        suffix += kDigits[byte & 0xF];
    }
    return file.parent_path() / (file.filename().wstring() + L"." + suffix + L".tmp");
}

bool WriteAll(HANDLE handle, std::span<const std::uint8_t> content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1u << 20));
        DWORD count = 0;
        if (!WriteFile(handle, content.data() + written, chunk, &count, nullptr)) return false;
        written += count;
    }
    return true;
}

constexpr int kTries = 200;
constexpr DWORD kPauseMs = 10;

// A file being replaced is briefly out of reach ("access denied" while its old version is on the
// way out, a sharing violation while the rename holds it).
bool IsTransient(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

// Windows refuses to replace a file while anyone has it open, even a reader that is done in a
// moment (another instance reading it at start, a virus scanner): try again for a while.
DWORD MoveOver(const std::filesystem::path& temporary, const std::filesystem::path& file) {
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return ERROR_SUCCESS;
        }
        const DWORD error = GetLastError();
        if (!IsTransient(error) || attempt == kTries) {
            return error;
        }
        Sleep(kPauseMs);
    }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::error_code> ReadPrivateFile(const std::filesystem::path& file,
                                                                         std::size_t maxBytes) {
    UniqueHandle handle;
    for (int attempt = 1;; ++attempt) {
        // Sharing delete too, so that a writer may rename a new version over it meanwhile.
        handle.Reset(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (handle) break;
        const DWORD error = GetLastError();
        if (!IsTransient(error) || attempt == kTries) return Failure(error);
        Sleep(kPauseMs);
    }
    // One byte more than allowed tells a file that is too large.
    std::vector<std::uint8_t> content(maxBytes + 1);
    std::size_t size = 0;
    DWORD error = ERROR_SUCCESS;
    while (size < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - size, 1u << 20));
        DWORD count = 0;
        if (!ReadFile(handle.Get(), content.data() + size, chunk, &count, nullptr)) {
            error = GetLastError();
            break;
        }
        if (count == 0) break;
        size += count;
    }
    if (error != ERROR_SUCCESS) return Failure(error);
    if (size > maxBytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    content.resize(size);
    return content;
}

std::expected<void, std::error_code> ReplacePrivateFile(const std::filesystem::path& file,
                                                        std::span<const std::uint8_t> content) {
    const auto temporary = TemporaryNameFor(file);
    if (!temporary) {
        return std::unexpected(temporary.error());
    }
    // No sharing while it is written: nobody reads a half-written secret.
    UniqueHandle handle(CreateFileW(temporary->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        return Failure(GetLastError());
    }
    const bool written = WriteAll(handle.Get(), content) && FlushFileBuffers(handle.Get()) != FALSE;
    DWORD error = written ? ERROR_SUCCESS : GetLastError();
    handle.Reset();  // closed before it is moved over the file
    if (error == ERROR_SUCCESS) {
        error = MoveOver(*temporary, file);
    }
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temporary->c_str());
        return Failure(error);
    }
    return {};
}

}  // namespace vdm::platform
