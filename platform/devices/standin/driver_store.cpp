/*
 * Keeps driver packages as folders on disk, and finds the newest one that fits a device. A writer
 * checks the package first, takes the lock, builds a complete copy in a hidden folder and swaps it
 * in with one rename. Readers take no lock; they skip hidden names and read the INF in each
 * package folder. The leading dot is therefore what the two sides share: it marks whatever is not
 * a finished package. Errors travel back as system codes on the writing side, while the readers
 * leave out a package they cannot read.
 */
#include "platform/devices/standin/driver_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/devices/standin/wire_protocol.h"
#include "platform/registry/standin/store.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"

namespace vdm::platform::driver_store {
namespace {

namespace fs = std::filesystem;
using registry_store::StatusFromErrno;

// The leading dot hides this file from StoredPackages, and SweepLeftovers has to spare it by name.
constexpr const char* kLockFileName = ".lock";
constexpr const char* kVersionFileName = "version";

SystemResult<std::string> ReadWholeFile(const fs::path& path) {
    UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::unexpected(StatusFromErrno(errno));
    struct stat info {};
    if (fstat(file.Get(), &info) != 0) return std::unexpected(StatusFromErrno(errno));
    // Opening a folder as a file is refused as Windows refuses it.
    if (!S_ISREG(info.st_mode)) return std::unexpected(kErrorAccessDenied);
    std::string bytes;
    char chunk[16384];
    for (;;) {
        const ssize_t got = read(file.Get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(StatusFromErrno(errno));
        }
        // Zero bytes means the end of the file. The size from fstat is not relied on, so a file
        // that changes length is read to its actual end.
        if (got == 0) return bytes;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

// Syncing a file does not make its name durable; the folder that holds the entry needs its own
// fsync.
SystemError SyncFolder(const fs::path& folder) {
    UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || fsync(fd.Get()) != 0) return StatusFromErrno(errno);
    return kErrorSuccess;
}

// Writes a new file and makes it durable before it is renamed anywhere.
SystemError WriteNewFile(const fs::path& path, std::string_view bytes) {
    // O_EXCL makes a second file of the same name fail with EEXIST instead of overwriting the
    // first.
    UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file) return StatusFromErrno(errno);
    // write may take only part of the bytes, so the view is moved past what was taken until
    // nothing is left.
    while (!bytes.empty()) {
        const ssize_t written = write(file.Get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return StatusFromErrno(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (fsync(file.Get()) != 0) return StatusFromErrno(errno);
    return kErrorSuccess;
}

// Creates `folder` and its missing parents, each 0755.
SystemError MakeFolders(const fs::path& folder) {
    fs::path prefix;
    for (const fs::path& part : folder) {
        // For "/var/lib" the prefix grows as "/", "/var", "/var/lib". A folder that is already
        // there reports EEXIST and counts as made.
        prefix /= part;
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return StatusFromErrno(errno);
    }
    return kErrorSuccess;
}

// The file `name` beside the INF: the name as written, else the one entry that differs only in
// letter case (the names come from a package made for a file system that ignores case).
std::optional<fs::path> FindBeside(const fs::path& folder, const std::string& name) {
    std::error_code error;
    if (fs::is_regular_file(folder / name, error)) return folder / name;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (EqualsIgnoringAsciiCase(entry.path().filename().string(), name) && entry.is_regular_file(error)) {
            return entry.path();
        }
    }
    return std::nullopt;
}

// The first entry with an .inf extension decides: when it does not parse or has no version, the
// folder holds no package. A missing folder gives an empty loop and the same answer. The version
// is taken from the INF, not from the "version" file beside it.
std::optional<StoredPackage> ReadPackage(const fs::path& folder) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (!EqualsIgnoringAsciiCase(entry.path().extension().string(), ".inf")) continue;
        auto file = LoadInf(entry.path());
        if (!file) return std::nullopt;
        const auto version = inf::ReadDriverVersion(*file);
        if (!version) return std::nullopt;
        return StoredPackage{folder.filename().string(), std::move(*file), *version};
    }
    return std::nullopt;
}

// Held while the store changes: one writer at a time, across processes.
class StoreLock {
public:
    // Blocks until the current holder lets go. The kernel drops a flock when its descriptor is
    // closed, which also happens when a process dies, so a dead writer does not keep others out.
    static SystemResult<StoreLock> Acquire(const fs::path& store) {
        UniqueFd fd(open((store / kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!fd) return std::unexpected(StatusFromErrno(errno));
        while (flock(fd.Get(), LOCK_EX) != 0) {
            if (errno != EINTR) return std::unexpected(StatusFromErrno(errno));
        }
        return StoreLock(std::move(fd));
    }

private:
    explicit StoreLock(UniqueFd fd) : fd_(std::move(fd)) {}
    // Owning this descriptor is owning the lock: it must live as long as the store is being
    // changed.
    UniqueFd fd_;
};

// What a writer that died left behind: every hidden entry but the lock. The caller holds the lock.
void SweepLeftovers(const fs::path& store) {
    std::error_code error;
    // Names are collected first and deleted afterwards, so the folder does not change under the
    // iterator.
    std::vector<fs::path> leftovers;
    for (const fs::directory_entry& entry : fs::directory_iterator(store, error)) {
        const std::string name = entry.path().filename().string();
        // Deleting the lock file would let the next writer create and lock a new one while this
        // writer still holds the old.
        if (name.starts_with('.') && name != kLockFileName) leftovers.push_back(entry.path());
    }
    for (const fs::path& leftover : leftovers) fs::remove_all(leftover, error);
}

// Fills the hidden folder `building` with the package.
SystemError BuildPackage(const fs::path& building, const fs::path& infPath, const std::string& infText,
                         const std::vector<fs::path>& files, const inf::DriverVersion& version) {
    if (mkdir(building.c_str(), 0755) != 0) return StatusFromErrno(errno);
    SystemError status = WriteNewFile(building / infPath.filename(), infText);
    for (const fs::path& file : files) {
        // Checks the write before this round, the INF's in the first one; the last file's status
        // is checked after the loop.
        if (status != kErrorSuccess) return status;
        const auto bytes = ReadWholeFile(file);
        if (!bytes) return bytes.error();
        status = WriteNewFile(building / file.filename(), *bytes);
    }
    if (status == kErrorSuccess) status = WriteNewFile(building / kVersionFileName, inf::ToString(version) + "\n");
    // Comes last, so that the entries are durable before the caller renames the folder into place.
    if (status == kErrorSuccess) status = SyncFolder(building);
    return status;
}

}  // namespace

SystemResult<inf::InfFile> LoadInf(const fs::path& path) {
    const auto text = ReadWholeFile(path);
    if (!text) return std::unexpected(text.error());
    return inf::InfFile::Parse(*text);
}

// Everything that can be wrong with the package itself is checked before the store is touched, so
// a malformed INF or a missing file leaves it as it was. The class is read only for that check.
SystemResult<void> Store(const fs::path& infPath) {
    const auto text = ReadWholeFile(infPath);
    if (!text) return std::unexpected(text.error());
    const auto file = inf::InfFile::Parse(*text);
    if (!file) return std::unexpected(file.error());
    if (const auto infClass = inf::ReadClass(*file); !infClass) return std::unexpected(infClass.error());
    const auto version = inf::ReadDriverVersion(*file);
    if (!version) return std::unexpected(version.error());
    const auto names = inf::SourceFiles(*file);
    if (!names) return std::unexpected(names.error());
    std::vector<fs::path> files;
    for (const std::string& name : *names) {
        const std::optional<fs::path> found = FindBeside(infPath.parent_path(), name);
        if (!found) return std::unexpected(kErrorFileNotFound);
        files.push_back(*found);
    }

    const fs::path store = stand_in::DriverStoreFolder();
    if (const SystemError status = MakeFolders(store); status != kErrorSuccess) return std::unexpected(status);
    // Held until the function returns. The version comparison has to happen under it, or two
    // writers could both see the old package and the older of them could finish last.
    const auto lock = StoreLock::Acquire(store);
    if (!lock) return std::unexpected(lock.error());
    SweepLeftovers(store);

    const std::string name = infPath.stem().string();
    const fs::path target = store / name;
    // An equal version is refused too. A stored package that cannot be read yields no version to
    // compare and is replaced.
    if (const std::optional<StoredPackage> stored = ReadPackage(target); stored && stored->version >= *version) {
        return std::unexpected(kErrorNoMoreItems);
    }
    // Stem "audio" in process 4321 gives ".audio.new.4321". Being in the store itself keeps the
    // rename on one file system, and the dot lets a later sweep find it.
    const fs::path building = store / ("." + name + ".new." + std::to_string(getpid()));
    std::error_code error;
    if (const SystemError status = BuildPackage(building, infPath, *text, files, *version); status != kErrorSuccess) {
        fs::remove_all(building, error);
        return std::unexpected(status);
    }
    // One step swaps the whole package: the old one ends up in the hidden folder.
    const bool replacing = fs::exists(target, error);
    // The exchange needs both paths to exist, while a plain rename cannot replace a folder that
    // has files in it, hence the two cases.
    const int renamed = replacing ? renameat2(AT_FDCWD, building.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE)
                                  : rename(building.c_str(), target.c_str());
    if (renamed != 0) {
        const SystemError status = StatusFromErrno(errno);
        fs::remove_all(building, error);
        return std::unexpected(status);
    }
    // After an exchange this path holds the old package; after a plain rename it is gone and
    // nothing is removed. A failure is ignored, since the next writer sweeps hidden entries.
    fs::remove_all(building, error);
    SyncFolder(store).ignore();  // the package is in place; making the rename durable is best effort
    return {};
}

std::vector<StoredPackage> StoredPackages() {
    std::vector<StoredPackage> packages;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(stand_in::DriverStoreFolder(), error)) {
        if (entry.path().filename().string().starts_with('.') || !entry.is_directory(error)) continue;
        if (std::optional<StoredPackage> package = ReadPackage(entry.path())) packages.push_back(std::move(*package));
    }
    // Directory order is unspecified; sorting by name gives callers a stable order, which
    // BestPackageFor uses to settle ties.
    std::sort(packages.begin(), packages.end(),
              [](const StoredPackage& left, const StoredPackage& right) { return left.name < right.name; });
    return packages;
}

std::optional<StoredPackage> FindStored(const std::string& name) {
    return ReadPackage(stand_in::DriverStoreFolder() / name);
}

// An empty id list matches nothing and gives no package.
std::optional<StoredPackage> BestPackageFor(const std::vector<std::string>& hardwareIds) {
    std::optional<StoredPackage> best;
    for (StoredPackage& package : StoredPackages()) {
        const bool supports = std::any_of(hardwareIds.begin(), hardwareIds.end(), [&](const std::string& id) {
            return inf::SupportsHardwareId(package.inf, id);
        });
        // The comparison is strict, so of packages "a" and "b" with equal versions "a" stays,
        // being first by name.
        if (supports && (!best || package.version > best->version)) best = std::move(package);
    }
    return best;
}

}  // namespace vdm::platform::driver_store
