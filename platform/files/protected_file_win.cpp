/*
 * Creates and reads files whose access list admits only the system and administrators. Creation
 * writes a temporary file that carries this list from the start, flushes and closes it, then moves
 * it to the final name without replacing anything. Reading opens the file with a short wait for a
 * passing sharing violation, refuses what is not a disk file or is too large, and returns the
 * bytes. Windows error codes pass through one mapping to the portable failures, so each must be
 * fetched before another call changes it.
 */
#include "platform/files/protected_file.h"

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>

#include "platform/core/unique_handle.h"

namespace vdm::platform {

namespace {

// Protected (no inherited entries), full access for SYSTEM and the Administrators group only.
constexpr const wchar_t* kAdministratorsOnly = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// The original code is kept beside the portable error. A sharing violation that outlasted the
// waiting counts as accessDenied, like a refusal by the access list.
ProtectedFileFailure FailureFromError(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return {ProtectedFileError::missing, code};
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return {ProtectedFileError::accessDenied, code};
        // CREATE_NEW reports a taken name as ERROR_FILE_EXISTS, a move without replacement as
        // ERROR_ALREADY_EXISTS.
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return {ProtectedFileError::alreadyExists, code};
        default:
            return {ProtectedFileError::failed, code};
    }
}

// Owns the binary form of kAdministratorsOnly. Windows allocates it and expects LocalFree, so
// copying is forbidden: two owners would free it twice. Get returns null when the conversion
// failed, which the caller must check before use.
class LocalSecurityDescriptor {
public:
    LocalSecurityDescriptor() {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1, &descriptor_,
                                                                  nullptr))
            descriptor_ = nullptr;
    }
    ~LocalSecurityDescriptor() {
        if (descriptor_ != nullptr) LocalFree(descriptor_);
    }
    LocalSecurityDescriptor(const LocalSecurityDescriptor&) = delete;
    LocalSecurityDescriptor& operator=(const LocalSecurityDescriptor&) = delete;
    PSECURITY_DESCRIPTOR Get() const noexcept { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// Writes in pieces of at most 1 MiB, because WriteFile takes a 32-bit length: 2.5 MiB goes out as
// 1, 1 and 0.5 MiB. Empty content succeeds without a write.
bool WriteWhole(HANDLE file, std::span<const std::uint8_t> content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1u << 20));
        DWORD count = 0;
        if (!WriteFile(file, content.data() + written, chunk, &count, nullptr)) return false;
        written += count;
    }
    return true;
}

// A name beside the file that no other process or thread picks at the same time.
std::filesystem::path TemporaryName(const std::filesystem::path& file) {
    // Shared by all threads of the process; the atomic increment gives each call its own number.
    static std::atomic<unsigned> counter{0};
    // For a file "key" in process 1234 the first name is ".key.1234.0.tmp", the next ends in
    // ".1.tmp".
    std::wstring name = L"." + file.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                        std::to_wstring(counter.fetch_add(1)) + L".tmp";
    return file.parent_path() / name;
}

// The process that just moved the file into place may still hold it open without sharing it for
// a moment: a sharing violation that lasts is reported, a passing one is waited out.
HANDLE OpenForReading(const std::filesystem::path& file) {
    // 50 attempts with 49 pauses of 10 ms between them wait about half a second in all. Any error
    // other than a sharing violation returns at once.
    constexpr int kAttempts = 50;
    for (int attempt = 1;; ++attempt) {
        // Sharing for reading only: other readers may join, but nobody can open the file for
        // writing or deleting while this handle is open.
        const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt == kAttempts)
            return handle;
        Sleep(10);
    }
}

}  // namespace

std::filesystem::path ProtectedFolder() {
    wchar_t programData[MAX_PATH] = {};
    // On failure the path is empty, without the folder name appended, so that no relative path
    // results.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, programData)))
        return {};
    return std::filesystem::path(programData) / L"TOLVIX";
}

std::expected<std::vector<std::uint8_t>, ProtectedFileFailure> ReadProtectedFile(const std::filesystem::path& file,
                                                                                 std::size_t maxBytes) {
    UniqueHandle handle(OpenForReading(file));
    if (!handle) return std::unexpected(FailureFromError(GetLastError()));
    // A pipe or a device in the file's place is no file an administrator wrote.
    if (GetFileType(handle.Get()) != FILE_TYPE_DISK)
        return std::unexpected(ProtectedFileFailure{ProtectedFileError::notProtected, 0});
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle.Get(), &size)) return std::unexpected(FailureFromError(GetLastError()));
    if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes)
        return std::unexpected(ProtectedFileFailure{ProtectedFileError::tooLarge, 0});

    // The spare byte shows a file longer than allowed even if the size asked for above no longer
    // holds: with maxBytes 16, a total of 17 is refused.
    std::vector<std::uint8_t> content(maxBytes + 1);
    std::size_t total = 0;
    while (total < content.size()) {
        DWORD count = 0;
        if (!ReadFile(handle.Get(), content.data() + total, static_cast<DWORD>(content.size() - total), &count, nullptr))
            return std::unexpected(FailureFromError(GetLastError()));
        if (count == 0) break;
        total += count;
    }
    if (total > maxBytes) return std::unexpected(ProtectedFileFailure{ProtectedFileError::tooLarge, 0});
    content.resize(total);
    return content;
}

std::expected<void, ProtectedFileFailure> CreateProtectedFile(const std::filesystem::path& file,
                                                              std::span<const std::uint8_t> content) {
    // The folder inherits the ordinary ACL of its parent; the file carries its own protected one.
    std::error_code folderError;
    std::filesystem::create_directories(file.parent_path(), folderError);
    if (folderError) return std::unexpected(FailureFromError(static_cast<DWORD>(folderError.value())));

    // Must live until the file is created, since the attributes below only point to its memory.
    const LocalSecurityDescriptor descriptor;
    if (descriptor.Get() == nullptr) return std::unexpected(FailureFromError(GetLastError()));
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.Get(), FALSE};

    const std::filesystem::path temporary = TemporaryName(file);
    // The access list applies from the moment the file exists, before any secret byte is in it,
    // and share mode 0 keeps others from opening it while it is written.
    UniqueHandle handle(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!handle) return std::unexpected(FailureFromError(GetLastError()));
    // The order matters: flushed before it gets its final name, and closed because a handle
    // without sharing would block the move. The first step that fails skips the rest.
    if (!WriteWhole(handle.Get(), content) || !FlushFileBuffers(handle.Get()) || !handle.Close()) {
        // Fetched before DeleteFileW can overwrite it.
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        return std::unexpected(FailureFromError(error));
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when another process won the race.
    if (!MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        return std::unexpected(FailureFromError(error));
    }
    return {};
}

}  // namespace vdm::platform
