// The files of the registry stand-in: a folder per key, a file per value (its format in
// value_file.h). Every change is atomic and durable (a temporary file or folder, fsync, rename,
// fsync of the folder), and changes to one key's entries are serialised between threads and
// processes by an exclusive lock on its folder. A deleted key's folder is first renamed out of
// sight, so a reader never sees half a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/system_error.h"
#include "platform/core/unique_fd.h"
#include "platform/registry/standin/value_file.h"

namespace vdm::platform::registry_store {

// The registry status for a failed system call's errno.
SystemError StatusFromErrno(int error);

// Opens the folder `name` in `parent` (-1 and errno on failure); "." opens `parent` again.
UniqueFd OpenFolder(int parent, const std::string& name);
UniqueFd OpenFolderPath(const std::string& path);

// Whether the folder was deleted since it was opened.
bool IsDeleted(int folder);

// Exclusive lock on a key's folder for as long as it lives. The folder is opened anew: the lock
// belongs to that open file, so threads sharing a key handle exclude each other too.
class FolderLock {
public:
    static SystemResult<FolderLock> Acquire(int folder);
    // Without waiting: nothing when someone else holds it.
    static std::optional<FolderLock> TryAcquire(int parent, const std::string& name);
    FolderLock(FolderLock&&) noexcept = default;
    FolderLock& operator=(FolderLock&&) noexcept = default;
    int folder() const noexcept { return fd_.Get(); }

private:
    explicit FolderLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// One subkey or value of a key: its entry in the folder and its name as written.
struct Entry {
    std::string fileName;
    std::string name;
    std::u16string name16;
};

// Subkeys and values in the order the registry enumerates them.
std::vector<Entry> ListSubKeys(int folder);
std::vector<Entry> ListValues(int folder);
bool HasSubKeys(int folder);

// The entry of a subkey or value named `name` (compared without regard to case).
std::optional<Entry> FindSubKey(int folder, std::string_view name);
std::optional<Entry> FindValue(int folder, std::string_view name);

// kErrorFileNotFound when the value file is gone; kErrorRegistryCorrupt when it is damaged
// (value_file.h), its name is not the one its file name stands for, or it is no regular file.
SystemResult<StoredValue> ReadValueFile(int folder, const std::string& fileName);
// The data size of a value file from its header (nothing when it is gone or damaged).
std::optional<std::uint32_t> ValueDataSize(int folder, const Entry& entry);
// Replaces the value file atomically and durably. The caller holds the folder's lock.
SystemError WriteValueFile(int folder, const std::string& fileName, std::string_view name, std::uint32_t type,
                           std::span<const std::byte> data);
// The caller holds the folder's lock.
SystemError RemoveValueFile(int folder, const std::string& fileName);

// Creates the subkey `name` (folders 0755) and returns its entry. The caller holds the lock.
SystemResult<Entry> CreateKeyFolder(int folder, std::string_view name);

// Deletes the subkey at `entry` of `parent`, whose lock the caller already holds in `locked`:
// renames it out of sight, then removes it depth first, locking each folder on the way so that a
// writer waiting for one finds it deleted.
SystemError DeleteKeyFolder(int parent, const std::string& fileName, FolderLock locked);
// Removes everything in the locked folder: subkeys as DeleteKeyFolder, values, leftovers.
SystemError EmptyKeyFolder(int folder);
// Removes what crashed writers left in the locked folder (temporary files, half-made or
// half-deleted folders).
void SweepLeftovers(int folder);

}  // namespace vdm::platform::registry_store
