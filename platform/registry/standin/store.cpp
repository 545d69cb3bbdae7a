#include "platform/registry/standin/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/registry/standin/names.h"
#include "platform/registry/standin/value_file.h"
#include "platform/core/system_error.h"
#include "platform/posix/write_all.h"
#include "platform/core/text.h"

namespace vdm::platform::registry_store {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

constexpr std::string_view kTemporaryPrefix = "~tmp.";
constexpr std::string_view kNewFolderPrefix = "~new.";
constexpr std::string_view kDoomedPrefix = "~del.";
constexpr std::string_view kGonePrefix = "~gone.";

// A name no other writer uses: process id and a counter (O_EXCL catches a reused process id).
std::string UniqueName(std::string_view prefix) {
    static std::atomic<std::uint64_t> counter{0};
    return std::string(prefix) + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
}

bool ReadAll(int fd, std::vector<std::byte>& out) {
    struct stat info{};
    if (fstat(fd, &info) != 0) return false;
    out.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    for (;;) {
        if (done == out.size()) out.resize(out.size() + 4096);  // grew since fstat
        const ssize_t got = read(fd, out.data() + done, out.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    return true;
}

bool SyncFolder(int folder) { return fsync(folder) == 0 || errno == EINVAL; }

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

enum class Kind { folder, file, other };

struct RawEntry {
    std::string fileName;
    Kind kind;
};

// Every entry of a folder except "." and "..".
std::vector<RawEntry> ReadFolder(int folder) {
    std::vector<RawEntry> entries;
    const int copy = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return entries;
    DIR* listing = fdopendir(copy);
    if (listing == nullptr) {
        close(copy);
        return entries;
    }
    while (const dirent* item = readdir(listing)) {
        const std::string_view fileName = item->d_name;
        if (fileName == "." || fileName == "..") continue;
        Kind kind = Kind::other;
        if (item->d_type == DT_DIR) {
            kind = Kind::folder;
        } else if (item->d_type == DT_REG) {
            kind = Kind::file;
        } else if (item->d_type == DT_UNKNOWN) {
            struct stat info{};
            if (fstatat(folder, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(info.st_mode)) kind = Kind::folder;
                if (S_ISREG(info.st_mode)) kind = Kind::file;
            }
        }
        entries.push_back({std::string(fileName), kind});
    }
    closedir(listing);
    return entries;
}

std::optional<std::string> ReadLongKeyName(int parent, const std::string& fileName) {
    UniqueFd folder = OpenFolder(parent, fileName);
    if (!folder) return std::nullopt;
    UniqueFd file(openat(folder.Get(), std::string(kLongKeyNameFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    std::vector<std::byte> bytes;
    if (!file || !ReadAll(file.Get(), bytes)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Whether `name` is the one the value file name stands for: a short file name spells it out, a
// hashed one is the hash of it.
bool NameFitsFileName(std::string_view name, std::string_view fileName) {
    const std::string_view encoded = fileName.substr(1);
    if (IsHashedFileName(encoded)) return ValueFileName(name) == fileName;
    const std::optional<std::string> decoded = DecodeFileName(encoded);
    return decoded && *decoded == name;
}

// Opens a value file for reading, refusing anything but a regular file without waiting on it (a
// FIFO in its place would block an open without O_NONBLOCK). errno tells why when it fails.
UniqueFd OpenValueFile(int folder, const std::string& fileName, bool& regular) {
    regular = true;
    UniqueFd file(openat(folder, fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!file) {
        regular = errno != ELOOP;  // a symbolic link in the value's place
        return file;
    }
    struct stat info{};
    if (fstat(file.Get(), &info) != 0) return UniqueFd();
    if (!S_ISREG(info.st_mode)) {
        regular = false;
        return UniqueFd();
    }
    return file;
}

// The name of a hashed value file: the one in its header when that is the name the hash stands
// for, damaged or not; otherwise the file name itself, under which a damaged value is listed
// (FindValue finds it by that name too).
std::string ReadHashedValueName(int folder, const std::string& fileName) {
    bool regular = true;
    UniqueFd file = OpenValueFile(folder, fileName, regular);
    std::vector<std::byte> bytes;
    if (file && ReadAll(file.Get(), bytes)) {
        if (std::optional<std::string> name = PeekValueName(bytes); name && NameFitsFileName(*name, fileName)) {
            return std::move(*name);
        }
    }
    return fileName.substr(1);
}

std::optional<Entry> SubKeyEntry(int folder, const RawEntry& raw) {
    if (raw.kind != Kind::folder || raw.fileName.front() == kPrivatePrefix) return std::nullopt;
    std::optional<std::string> name =
        IsHashedFileName(raw.fileName) ? ReadLongKeyName(folder, raw.fileName) : DecodeFileName(raw.fileName);
    if (!name) return std::nullopt;
    std::u16string name16 = FromUtf8(*name);
    return Entry{raw.fileName, std::move(*name), std::move(name16)};
}

// A value's entry. Anything but a folder under a value's file name is listed, a damaged or foreign
// file too: reading it then reports the damage instead of the value silently missing.
std::optional<Entry> ValueEntry(int folder, const RawEntry& raw) {
    if (raw.kind == Kind::folder || raw.fileName.front() != kValuePrefix) return std::nullopt;
    const std::string_view encoded = std::string_view(raw.fileName).substr(1);
    std::optional<std::string> name =
        IsHashedFileName(encoded) ? ReadHashedValueName(folder, raw.fileName) : DecodeFileName(encoded);
    if (!name) return std::nullopt;
    std::u16string name16 = FromUtf8(*name);
    return Entry{raw.fileName, std::move(*name), std::move(name16)};
}

void SortEntries(std::vector<Entry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& left, const Entry& right) { return CompareNames(left.name16, right.name16) < 0; });
}

enum class Wanted { subKey, value };

std::optional<Entry> Find(int folder, std::string_view name, Wanted wanted) {
    const std::string fileName = wanted == Wanted::subKey ? KeyFileName(name) : ValueFileName(name);
    const std::u16string name16 = FromUtf8(name);
    const auto make = [wanted, folder](const RawEntry& raw) {
        return wanted == Wanted::subKey ? SubKeyEntry(folder, raw) : ValueEntry(folder, raw);
    };
    // The name as given: found without listing the folder.
    struct stat info{};
    if (fstatat(folder, fileName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        const RawEntry raw{fileName, S_ISDIR(info.st_mode) ? Kind::folder : S_ISREG(info.st_mode) ? Kind::file
                                                                                                  : Kind::other};
        std::optional<Entry> entry = make(raw);
        if (entry && CompareNames(entry->name16, name16) == 0) return entry;
        // A damaged hashed value file that lost its name is still this name's: the hash says so.
        if (entry && wanted == Wanted::value && IsHashedFileName(std::string_view(fileName).substr(1)) &&
            entry->name == std::string_view(fileName).substr(1)) {
            return Entry{raw.fileName, std::string(name), name16};
        }
    }
    // A hashed file name is the same for every spelling; a short one is the written name.
    const bool hashed = IsHashedFileName(wanted == Wanted::subKey ? std::string_view(fileName)
                                                                  : std::string_view(fileName).substr(1));
    if (hashed) return std::nullopt;
    // A damaged hashed value file whose header lost its name goes by its file name.
    if (wanted == Wanted::value && IsHashedFileName(name)) {
        const std::string asIs = kValuePrefix + std::string(name);
        if (fstatat(folder, asIs.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode)) {
            std::optional<Entry> entry = make(RawEntry{asIs, S_ISREG(info.st_mode) ? Kind::file : Kind::other});
            if (entry && entry->name == name) return entry;
        }
    }
    for (const RawEntry& raw : ReadFolder(folder)) {
        if (raw.fileName.front() == kPrivatePrefix) continue;
        if (wanted == Wanted::subKey ? raw.kind != Kind::folder : raw.kind == Kind::folder) continue;
        if (wanted == Wanted::value && raw.fileName.front() != kValuePrefix) continue;
        const std::string_view encoded =
            wanted == Wanted::subKey ? std::string_view(raw.fileName) : std::string_view(raw.fileName).substr(1);
        if (IsHashedFileName(encoded)) continue;
        const std::optional<std::string> decoded = DecodeFileName(encoded);
        if (decoded && CompareNames(FromUtf8(*decoded), name16) == 0) return make(raw);
    }
    return std::nullopt;
}

// Removes everything inside a folder that is out of sight, depth first.
SystemError EmptyDeep(int folder) {
    for (int round = 0;; ++round) {
        const std::vector<RawEntry> entries = ReadFolder(folder);
        if (entries.empty()) return kErrorSuccess;
        if (round > 100) return kErrorDirNotEmpty;  // something keeps adding entries
        for (const RawEntry& raw : entries) {
            if (raw.kind == Kind::folder) {
                UniqueFd child = OpenFolder(folder, raw.fileName);
                if (!child) continue;  // gone already
                auto lock = FolderLock::Acquire(child.Get());
                if (!lock) return lock.error();
                const SystemError status = EmptyDeep(child.Get());
                if (status != kErrorSuccess) return status;
                if (unlinkat(folder, raw.fileName.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT &&
                    errno != ENOTEMPTY) {
                    return StatusFromErrno(errno);
                }
            } else {
                // Values go with their key, not one by one: out of their names first, so that
                // watchers see the key deleted and no value changed.
                std::string fileName = raw.fileName;
                if (fileName.front() == kValuePrefix) {
                    const std::string hidden = UniqueName(kGonePrefix);
                    if (renameat(folder, fileName.c_str(), folder, hidden.c_str()) == 0) fileName = hidden;
                }
                if (unlinkat(folder, fileName.c_str(), 0) != 0 && errno != ENOENT) return StatusFromErrno(errno);
            }
        }
    }
}

// Removes the out-of-sight folder `name` of `parent`, whose lock the caller holds.
SystemError RemoveDoomed(int parent, const std::string& name, int lockedFolder) {
    for (int round = 0; round < 100; ++round) {
        const SystemError status = EmptyDeep(lockedFolder);
        if (status != kErrorSuccess) return status;
        if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) {
            SyncFolder(parent);
            return kErrorSuccess;
        }
        if (errno != ENOTEMPTY && errno != EEXIST) return StatusFromErrno(errno);
    }
    return kErrorDirNotEmpty;
}

}  // namespace

SystemError StatusFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return kErrorFileNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return kErrorAccessDenied;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case ENOSPC:
        case EDQUOT:
            return kErrorDiskFull;
        case ENAMETOOLONG:
            return kErrorFilenameExcedRange;
        case EEXIST:
            return kErrorAlreadyExists;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        default:
            return kErrorRegistryIoFailed;
    }
}

UniqueFd OpenFolder(int parent, const std::string& name) {
    return UniqueFd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd OpenFolderPath(const std::string& path) { return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

bool IsDeleted(int folder) {
    struct stat info{};
    return fstat(folder, &info) != 0 || info.st_nlink == 0;
}

SystemResult<FolderLock> FolderLock::Acquire(int folder) {
    UniqueFd fd = OpenFolder(folder, ".");
    if (!fd) return std::unexpected(StatusFromErrno(errno));
    while (flock(fd.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(StatusFromErrno(errno));
    }
    return FolderLock(std::move(fd));
}

std::optional<FolderLock> FolderLock::TryAcquire(int parent, const std::string& name) {
    UniqueFd fd = OpenFolder(parent, name);
    if (!fd || flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    return FolderLock(std::move(fd));
}

std::vector<Entry> ListSubKeys(int folder) {
    std::vector<Entry> entries;
    for (const RawEntry& raw : ReadFolder(folder)) {
        if (auto entry = SubKeyEntry(folder, raw)) entries.push_back(std::move(*entry));
    }
    SortEntries(entries);
    return entries;
}

std::vector<Entry> ListValues(int folder) {
    std::vector<Entry> entries;
    for (const RawEntry& raw : ReadFolder(folder)) {
        if (auto entry = ValueEntry(folder, raw)) entries.push_back(std::move(*entry));
    }
    SortEntries(entries);
    return entries;
}

bool HasSubKeys(int folder) {
    const std::vector<RawEntry> entries = ReadFolder(folder);
    return std::any_of(entries.begin(), entries.end(), [](const RawEntry& raw) {
        return raw.kind == Kind::folder && raw.fileName.front() != kPrivatePrefix;
    });
}

std::optional<Entry> FindSubKey(int folder, std::string_view name) { return Find(folder, name, Wanted::subKey); }

std::optional<Entry> FindValue(int folder, std::string_view name) { return Find(folder, name, Wanted::value); }

SystemResult<StoredValue> ReadValueFile(int folder, const std::string& fileName) {
    bool regular = true;
    UniqueFd file = OpenValueFile(folder, fileName, regular);
    if (!file) {
        if (!regular) return std::unexpected(kErrorRegistryCorrupt);
        return std::unexpected(errno == ENOENT ? kErrorFileNotFound : StatusFromErrno(errno));
    }
    std::vector<std::byte> bytes;
    if (!ReadAll(file.Get(), bytes)) return std::unexpected(kErrorRegistryIoFailed);
    std::optional<StoredValue> value = DecodeValueFile(bytes);
    if (!value || !NameFitsFileName(value->name, fileName)) return std::unexpected(kErrorRegistryCorrupt);
    return std::move(*value);
}

std::optional<std::uint32_t> ValueDataSize(int folder, const Entry& entry) {
    bool regular = true;
    UniqueFd file = OpenValueFile(folder, entry.fileName, regular);
    struct stat info{};
    if (!file || fstat(file.Get(), &info) != 0) return std::nullopt;
    std::byte header[kValueHeaderPeek];
    std::size_t got = 0;
    while (got < sizeof header) {
        const ssize_t part = pread(file.Get(), header + got, sizeof header - got, static_cast<off_t>(got));
        if (part < 0 && errno == EINTR) continue;
        if (part <= 0) break;
        got += static_cast<std::size_t>(part);
    }
    return ValueDataSizeFromHeader(std::span(header, got), static_cast<std::uint64_t>(info.st_size),
                                   entry.name.size());
}

SystemError WriteValueFile(int folder, const std::string& fileName, std::string_view name, std::uint32_t type,
                           std::span<const std::byte> data) {
    const std::vector<std::byte> contents = EncodeValueFile(name, type, data);

    std::string temporary;
    UniqueFd file;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        temporary = UniqueName(kTemporaryPrefix);
        file = UniqueFd(openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode));
        if (!file && errno != EEXIST) return StatusFromErrno(errno);
    }
    if (!file) return kErrorCantWrite;
    // Written in full and on the disk before it takes the value's name: a crash leaves the old
    // value or the new one.
    const bool written = fchmod(file.Get(), kFileMode) == 0 && WriteAll(file.Get(), contents.data(), contents.size()) &&
                         fsync(file.Get()) == 0;
    const int writeError = errno;
    if (!written || !file.Close()) {
        unlinkat(folder, temporary.c_str(), 0);
        return StatusFromErrno(written ? errno : writeError);
    }
    if (renameat(folder, temporary.c_str(), folder, fileName.c_str()) != 0) {
        const int renameError = errno;
        unlinkat(folder, temporary.c_str(), 0);
        return StatusFromErrno(renameError);
    }
    if (!SyncFolder(folder)) return StatusFromErrno(errno);
    return kErrorSuccess;
}

SystemError RemoveValueFile(int folder, const std::string& fileName) {
    if (unlinkat(folder, fileName.c_str(), 0) != 0) {
        return errno == ENOENT ? kErrorFileNotFound : StatusFromErrno(errno);
    }
    SyncFolder(folder);
    return kErrorSuccess;
}

SystemResult<Entry> CreateKeyFolder(int folder, std::string_view name) {
    const std::string fileName = KeyFileName(name);
    Entry entry{fileName, std::string(name), FromUtf8(name)};
    if (!IsHashedFileName(fileName)) {
        if (mkdirat(folder, fileName.c_str(), kFolderMode) != 0) return std::unexpected(StatusFromErrno(errno));
        fchmodat(folder, fileName.c_str(), kFolderMode, 0);  // whatever the umask
        if (!SyncFolder(folder)) return std::unexpected(StatusFromErrno(errno));
        return entry;
    }
    // A long name lives in a file inside the folder: both are made out of sight, then the folder
    // takes its place.
    const std::string temporary = UniqueName(kNewFolderPrefix);
    if (mkdirat(folder, temporary.c_str(), kFolderMode) != 0) return std::unexpected(StatusFromErrno(errno));
    const auto fail = [&](int error) {
        UniqueFd made = OpenFolder(folder, temporary);
        if (made) EmptyDeep(made.Get()).ignore();  // tidying up after the failure reported below
        unlinkat(folder, temporary.c_str(), AT_REMOVEDIR);
        return std::unexpected(StatusFromErrno(error));
    };
    UniqueFd made = OpenFolder(folder, temporary);
    if (!made) return fail(errno);
    UniqueFd nameFile(openat(made.Get(), std::string(kLongKeyNameFile).c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (!nameFile) return fail(errno);
    if (!WriteAll(nameFile.Get(), name.data(), name.size()) ||
        fsync(nameFile.Get()) != 0 || fchmod(made.Get(), kFolderMode) != 0 || !SyncFolder(made.Get())) {
        return fail(errno);
    }
    if (renameat(folder, temporary.c_str(), folder, fileName.c_str()) != 0) return fail(errno);
    if (!SyncFolder(folder)) return std::unexpected(StatusFromErrno(errno));
    return entry;
}

SystemError DeleteKeyFolder(int parent, const std::string& fileName, FolderLock locked) {
    const std::string doomed = UniqueName(kDoomedPrefix);
    if (renameat(parent, fileName.c_str(), parent, doomed.c_str()) != 0) {
        return errno == ENOENT ? kErrorFileNotFound : StatusFromErrno(errno);
    }
    SyncFolder(parent);
    // Gone from sight: what remains is tidying up, and the lock is held until the folder is gone.
    // What it cannot remove now is swept later (SweepLeftovers).
    RemoveDoomed(parent, doomed, locked.folder()).ignore();
    return kErrorSuccess;
}

SystemError EmptyKeyFolder(int folder) {
    for (const Entry& subKey : ListSubKeys(folder)) {
        UniqueFd child = OpenFolder(folder, subKey.fileName);
        if (!child) continue;
        auto lock = FolderLock::Acquire(child.Get());
        if (!lock) return lock.error();
        if (IsDeleted(child.Get())) continue;
        const SystemError status = DeleteKeyFolder(folder, subKey.fileName, std::move(*lock));
        if (status != kErrorSuccess && status != kErrorFileNotFound) return status;
    }
    for (const Entry& value : ListValues(folder)) {
        if (unlinkat(folder, value.fileName.c_str(), 0) != 0 && errno != ENOENT) return StatusFromErrno(errno);
    }
    SweepLeftovers(folder);
    SyncFolder(folder);
    return kErrorSuccess;
}

void SweepLeftovers(int folder) {
    for (const RawEntry& raw : ReadFolder(folder)) {
        const std::string_view fileName = raw.fileName;
        if (raw.kind == Kind::file && StartsWith(fileName, kTemporaryPrefix)) {
            unlinkat(folder, raw.fileName.c_str(), 0);  // made under the lock we hold: abandoned
        } else if (raw.kind == Kind::folder &&
                   (StartsWith(fileName, kNewFolderPrefix) || StartsWith(fileName, kDoomedPrefix))) {
            // A deleter at work holds the folder's lock; a free one was left by a crash.
            if (auto lock = FolderLock::TryAcquire(folder, raw.fileName)) {
                RemoveDoomed(folder, raw.fileName, lock->folder()).ignore();  // the next sweep retries
            }
        }
    }
}

}  // namespace vdm::platform::registry_store
