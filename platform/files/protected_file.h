// Small files that only administrators may read or change: the installation's secrets. They live
// in one folder: <system root>/var/lib/vdm (file mode 0600, owned by root) on Linux,
// %ProgramData%\TOLVIX (a protected DACL granting only SYSTEM and Administrators) on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

namespace vdm::platform {

enum class ProtectedFileError {
    missing,        // no such file (or folder)
    accessDenied,   // the process may not read or create it
    notProtected,   // not a regular file, or others than administrators could read or replace it: not to be trusted
    tooLarge,       // larger than the caller accepts
    alreadyExists,  // creation found a file in place and left it alone
    failed,         // any other refusal of the system
};

struct ProtectedFileFailure {
    ProtectedFileError error;
    std::uint32_t systemCode = 0;  // errno or GetLastError when the system gave one
};

// The folder of the installation's protected files.
std::filesystem::path ProtectedFolder();

// The whole content of a protected file of at most `maxBytes` bytes.
std::expected<std::vector<std::uint8_t>, ProtectedFileFailure> ReadProtectedFile(
    const std::filesystem::path& file, std::size_t maxBytes);

// Creates the file with `content`, readable by administrators only, creating missing folders.
// Other processes see either no file or the whole content (written to a temporary file, flushed,
// then moved into place), and an existing file is never replaced: alreadyExists.
std::expected<void, ProtectedFileFailure> CreateProtectedFile(const std::filesystem::path& file,
                                                              std::span<const std::uint8_t> content);

}  // namespace vdm::platform
