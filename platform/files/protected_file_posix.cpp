#include "platform/files/protected_file.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/core/environment.h"
#include "platform/core/unique_fd.h"
#include "platform/posix/write_all.h"

namespace vdm::platform {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0600;

ProtectedFileFailure FailureFromErrno(int code) {
    switch (code) {
        case ENOENT:
        case ENOTDIR:
            return {ProtectedFileError::missing, static_cast<std::uint32_t>(code)};
        case EACCES:
        case EPERM:
        case EROFS:
            return {ProtectedFileError::accessDenied, static_cast<std::uint32_t>(code)};
        case ELOOP:  // a symbolic link in place of the file: someone else chose its target
            return {ProtectedFileError::notProtected, static_cast<std::uint32_t>(code)};
        case EEXIST:
            return {ProtectedFileError::alreadyExists, static_cast<std::uint32_t>(code)};
        default:
            return {ProtectedFileError::failed, static_cast<std::uint32_t>(code)};
    }
}

// The system root all stand-in state lives under: VDM_SYSROOT, "/" by default.
std::filesystem::path SystemRoot() {
    const std::optional<std::string> root = GetEnv("VDM_SYSROOT");
    return root && !root->empty() ? std::filesystem::path(*root) : std::filesystem::path("/");
}

// Creates each missing folder on the way with mode 0755 whatever the umask, so that the processes
// of other users can reach the folder (the file itself stays private).
std::expected<void, ProtectedFileFailure> CreateFolders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const std::filesystem::path& part : folder) {
        partial /= part;
        if (mkdir(partial.c_str(), kFolderMode) == 0) {
            if (chmod(partial.c_str(), kFolderMode) != 0) return std::unexpected(FailureFromErrno(errno));
        } else if (errno != EEXIST) {
            return std::unexpected(FailureFromErrno(errno));
        }
    }
    return {};
}

// Puts the finished temporary file in place without replacing a file that is already there.
// link(2) refuses an existing name on every file system that has hard links; the others may
// still know renameat2's no-replace flag.
int MoveIntoPlaceWithoutReplacing(const std::filesystem::path& temporary, const std::filesystem::path& file) {
    if (link(temporary.c_str(), file.c_str()) == 0) {
        unlink(temporary.c_str());
        return 0;
    }
    int error = errno;
    if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK) {
        if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) return 0;
        error = errno;
    }
    unlink(temporary.c_str());
    return error;
}

}  // namespace

std::filesystem::path ProtectedFolder() { return SystemRoot() / "var" / "lib" / "vdm"; }

std::expected<std::vector<std::uint8_t>, ProtectedFileFailure> ReadProtectedFile(const std::filesystem::path& file,
                                                                                 std::size_t maxBytes) {
    // Without blocking: a FIFO (or a device) in the file's place must be refused, not waited on.
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(FailureFromErrno(errno));
    struct stat status {};
    if (fstat(fd.Get(), &status) != 0) return std::unexpected(FailureFromErrno(errno));
    // Only a private regular file of root (or of this very user) is trusted: one that others could
    // write may carry a value an attacker chose, one that others could read is no secret.
    if (!S_ISREG(status.st_mode) || (status.st_mode & 077) != 0 || (status.st_uid != 0 && status.st_uid != geteuid()))
        return std::unexpected(ProtectedFileFailure{ProtectedFileError::notProtected, 0});
    if (static_cast<std::uint64_t>(status.st_size) > maxBytes)
        return std::unexpected(ProtectedFileFailure{ProtectedFileError::tooLarge, 0});

    std::vector<std::uint8_t> content(maxBytes + 1);
    std::size_t size = 0;
    while (size < content.size()) {
        const ssize_t count = read(fd.Get(), content.data() + size, content.size() - size);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(FailureFromErrno(errno));
        }
        if (count == 0) break;
        size += static_cast<std::size_t>(count);
    }
    if (size > maxBytes) return std::unexpected(ProtectedFileFailure{ProtectedFileError::tooLarge, 0});
    content.resize(size);
    return content;
}

std::expected<void, ProtectedFileFailure> CreateProtectedFile(const std::filesystem::path& file,
                                                              std::span<const std::uint8_t> content) {
    const std::filesystem::path folder = file.parent_path();
    if (auto created = CreateFolders(folder); !created) return created;

    // mkstemp creates the file with mode 0600, so the secret is never readable by others.
    std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(FailureFromErrno(errno));
    if (fchmod(fd.Get(), kFileMode) != 0 || !WriteAll(fd.Get(), content.data(), content.size()) || fsync(fd.Get()) != 0 || !fd.Close()) {
        const int error = errno;
        unlink(temporary.c_str());
        return std::unexpected(FailureFromErrno(error));
    }
    if (const int error = MoveIntoPlaceWithoutReplacing(temporary, file); error != 0)
        return std::unexpected(FailureFromErrno(error));

    // The new name must survive a crash as well as the content.
    UniqueFd folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd) fsync(folderFd.Get());
    return {};
}

}  // namespace vdm::platform
