// Small files of the current user that hold secrets (a password hash, say), replaced whole.
// Readers see the old content or the new, never a mix: the content goes to a temporary file in the
// same folder, is flushed, then renamed over the file.
//
// Linux: the temporary file is created with mode 0600, so the secret is never readable by others,
// not even for a moment, whatever the old file's mode was.
// Windows: the file takes the permissions it inherits from its folder; a folder that others may read
// must not hold such files. A file that someone holds open can not be replaced there: the rename is
// tried again for up to two seconds before it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

namespace vdm::platform {

// The whole file, when it holds at most `maxBytes` bytes (std::errc::file_too_large otherwise). On
// Windows a reader may find the file in the middle of being replaced: it tries again for as long as
// a replacement may take.
std::expected<std::vector<std::uint8_t>, std::error_code> ReadPrivateFile(const std::filesystem::path& file,
                                                                         std::size_t maxBytes);

std::expected<void, std::error_code> ReplacePrivateFile(const std::filesystem::path& file,
                                                        std::span<const std::uint8_t> content);

}  // namespace vdm::platform
