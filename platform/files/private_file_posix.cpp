/*
 * Reads small files whole, and replaces them through a temporary sibling: the new bytes are
 * written and flushed under a random name, renamed over the target, and then the folder is flushed
 * as well. A failure between creating the temporary file and renaming it removes that file and
 * leaves the old content in place. Refusals of the system come back as errno values in the system
 * category.
 */
#include "platform/files/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/core/random.h"
#include "platform/posix/write_all.h"

namespace vdm::platform {
namespace {

constexpr mode_t kOwnerOnly = 0600;

std::unexpected<std::error_code> Failure(int code) {
    return std::unexpected(std::error_code(code, std::system_category()));
}

// A name no other writer picks: the file name, a dot and 16 random hex digits.
std::expected<std::filesystem::path, std::error_code> TemporaryNameFor(const std::filesystem::path& file) {
    std::array<std::uint8_t, 8> random{};
    if (const auto filled = FillRandom(random); !filled) {
        return Failure(static_cast<int>(filled.error()));
    }
    constexpr const char* kDigits = "0123456789abcdef";
    std::string suffix;
    for (const std::uint8_t byte : random) {
        // High half first: the byte 0x3A adds "3a", so eight bytes give the 16 digits.
        suffix += kDigits[byte >> 4];
        suffix += kDigits[byte & 0xF];
    }
    // The name stays in the target's folder because rename(2) can not cross file systems.
    return file.parent_path() / ("." + file.filename().string() + "." + suffix + ".tmp");
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::error_code> ReadPrivateFile(const std::filesystem::path& file,
                                                                         std::size_t maxBytes) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Failure(errno);
    }
    // One byte more than allowed tells a file that is too large.
    std::vector<std::uint8_t> content(maxBytes + 1);
    std::size_t size = 0;
    int error = 0;
    while (size < content.size()) {
        // read(2) may return less than asked for, so the loop ends only at the end of the file, on
        // an error or with the buffer full. With maxBytes 4 the buffer holds 5 bytes: a 9-byte
        // file stops at size 5 and is refused below.
        const ssize_t count = read(fd, content.data() + size, content.size() - size);
        if (count < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (count == 0) break;
        size += static_cast<std::size_t>(count);
    }
    close(fd);
    if (error != 0) {
        return Failure(error);
    }
    if (size > maxBytes) {
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    content.resize(size);
    return content;
}

std::expected<void, std::error_code> ReplacePrivateFile(const std::filesystem::path& file,
                                                        std::span<const std::uint8_t> content) {
    const auto temporary = TemporaryNameFor(file);
    if (!temporary) {
        return std::unexpected(temporary.error());
    }
    // O_EXCL fails on a name already taken, so the unlink below can only remove a file this call
    // created.
    const int fd = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
    if (fd < 0) {
        return Failure(errno);
    }
    bool done = WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
    // Kept at once, since close and unlink may overwrite errno.
    int error = done ? 0 : errno;
    // close(2) reports late write errors too.
    if (close(fd) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && rename(temporary->c_str(), file.c_str()) != 0) {
        done = false;
        error = errno;
    }
    if (!done) {
        unlink(temporary->c_str());
        return Failure(error);
    }
    // The new name must survive a crash as well as the content.
    const int folder = open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return {};
}

}  // namespace vdm::platform
