/*
 * Implements registry keys as folders and values as files, on top of the registry_store helpers. A
 * call turns its handle into a folder descriptor through FolderOf, checks the rights kept in the
 * handle where it needs any, then lists, reads or writes there. Paths are split into names and
 * followed one folder at a time. Changes to a folder happen under its FolderLock, and once the
 * lock is held the key is tested again for deletion; reads take no lock and cope with files that
 * vanish. Closing a handle first releases its notifications, then its descriptor.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/core/environment.h"
#include "platform/core/event_wait.h"
#include "platform/registry/standin/names.h"
#include "platform/registry/standin/store.h"
#include "platform/registry/standin/watch.h"
#include "platform/core/system_error.h"
#include "platform/core/system_root.h"
#include "platform/core/text.h"

namespace vdm::platform {

using registry_store::Entry;
using registry_store::FolderLock;

// What a handle refers to. Hive, path and access are filled in before the state is handed to a
// RegistryKey and stay fixed, so threads may read them freely; folder and closed are atomic
// because Close may run on another thread.
struct RegistryKeyState {
    RegistryHive hive{};
    bool predefined = false;
    std::atomic<int> folder{-1};  // the key's folder; a hive root opens its folder per call
    std::string path;             // where the folder was opened, for watches
    std::uint32_t access = 0;
    // Tells a closed key from a hive root, which holds -1 in folder while it is still usable.
    std::atomic<bool> closed{false};

    // Covers a state dropped without EndKey. After EndKey the exchange yields -1 and nothing is
    // closed twice.
    ~RegistryKeyState() {
        const int fd = folder.exchange(-1);
        if (fd >= 0) close(fd);
    }
};

namespace {

// Rights that need a writable folder. kReadControl is in neither this set nor kReadRights, so
// asking for it alone passes CheckAccess without any test of the modes.
constexpr std::uint32_t kWriteRights = kKeySetValue | kKeyCreateSubKey | kKeyCreateLink | kDeleteAccess | kWriteDac |
                                       kWriteOwner;
constexpr std::uint32_t kReadRights = kKeyQueryValue | kKeyEnumerateSubKeys | kKeyNotify;

// Worked out anew on each call. DeleteSubKey compares the result as text with the path of an
// opened key to recognise a hive's root.
std::string HivePath(RegistryHive hive) {
    if (hive == RegistryHive::localMachine) return (CommonAppDataFolder() / "vdm" / "registry" / "HKLM").string();
    return (UserConfigFolder() / "vdm" / "registry" / "HKCU").string();
}

// Creates the missing folders of `path`; the hive's own folder gets `hiveMode`, the others 0755.
void MakeHiveFolders(const std::string& path, mode_t hiveMode) {
    std::string prefix;
    const std::filesystem::path whole(path);
    for (auto part = whole.begin(); part != whole.end(); ++part) {
        // Grows the path by one part per round: "/var/lib" gives "/", then "/var", then
        // "/var/lib".
        prefix = (std::filesystem::path(prefix) / *part).string();
        // A folder that exists makes mkdir fail and keeps its mode. Other failures are passed over
        // here too; they surface when FolderOf opens the path again.
        if (mkdir(prefix.c_str(), 0755) == 0) {
            // mkdir's mode is cut by the umask, so it is set again explicitly: under umask 077 a
            // parent folder would otherwise end up 0700 instead of 0755.
            chmod(prefix.c_str(), std::next(part) == whole.end() ? hiveMode : 0755);
        }
    }
}

// The folder one call works on, and where it is.
struct KeyFolder {
    // The descriptor to use, borrowed either from owned (a hive root) or from the key's state. It
    // must not be closed through this field, and the key must outlive its use.
    int fd = -1;
    UniqueFd owned;
    std::string path;
};

// The common first step of the key's operations: it rejects a missing or closed handle and yields
// the descriptor and path to work on. A hive root is opened afresh each time, while an opened key
// lends the descriptor it holds.
SystemError FolderOf(const RegistryKeyState* state, KeyFolder& folder) {
    if (state == nullptr || state->closed.load()) return kErrorInvalidHandle;
    if (state->predefined) {
        folder.path = HivePath(state->hive);
        folder.owned = registry_store::OpenFolderPath(folder.path);
        // A hive that does not exist yet is made at first use, even when that use is a read. Other
        // errors, such as a refused access, must not lead to creating folders.
        if (!folder.owned && errno == ENOENT) {
            // The user's hive is closed to other users; the machine's hive can be read by all.
            MakeHiveFolders(folder.path, state->hive == RegistryHive::currentUser ? 0700 : 0755);
            folder.owned = registry_store::OpenFolderPath(folder.path);
        }
        // errno still belongs to the last attempt to open, whether that was the first or the one
        // after making the folders.
        if (!folder.owned) return registry_store::StatusFromErrno(errno);
        folder.fd = folder.owned.Get();
        return kErrorSuccess;
    }
    folder.fd = state->folder.load();
    folder.path = state->path;
    // Another thread may have ended the key after the closed flag was tested above; the exchange
    // in EndKey then leaves -1 here.
    if (folder.fd < 0) return kErrorInvalidHandle;
    // On Linux a descriptor stays valid after its folder is removed, so a deleted key has to be
    // asked for explicitly.
    if (registry_store::IsDeleted(folder.fd)) return kErrorKeyDeleted;
    return kErrorSuccess;
}

// A handle without state has no rights. Hive roots get full access here whatever the folder's
// modes are; the file operations themselves then succeed or fail.
std::uint32_t AccessOf(const RegistryKeyState* state) {
    return state == nullptr ? 0 : state->predefined ? kKeyAllAccess : state->access;
}

// Names reach the store as Windows would keep them: invalid UTF-8 becomes U+FFFD.
std::string CanonicalName(std::string_view name) { return ToUtf8(FromUtf8(name)); }

// The name limits count UTF-16 units, not bytes: "é" is 2 bytes but 1 unit, and a character beyond
// U+FFFF is 4 bytes and 2 units.
std::size_t Utf16Length(std::string_view name) { return FromUtf8(name).size(); }

// "A\B\C" -> {"A", "B", "C"}; "" is the key itself, a leading "\" is refused.
SystemResult<std::vector<std::string>> SplitPath(std::string_view path) {
    std::vector<std::string> names;
    if (path.empty()) return names;
    if (path.front() == '\\') return std::unexpected(kErrorBadPathname);
    // One closing backslash is tolerated, so "A\B\" names the same key as "A\B". A lone backslash
    // was already refused as a leading one.
    if (path.back() == '\\') path.remove_suffix(1);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('\\', start);
        // For the last name find gives npos, which substr takes as "up to the end".
        const std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
        // An empty name between two backslashes counts for nothing, as on Windows.
        if (!name.empty()) {
            // A name of exactly 256 units passes and 257 is refused. The check precedes any work
            // on the store, so a path that is too long in one place creates nothing.
            if (Utf16Length(name) > kMaxKeyNameLength) return std::unexpected(kErrorInvalidParameter);
            names.push_back(CanonicalName(name));
        }
        if (end == std::string_view::npos) return names;
        start = end + 1;
    }
}

// Turns the generic rights into key rights and drops the two Wow64 view flags, as they select
// nothing here. kGenericRead (0x80000000) becomes 0x00020019; specific bits in the request stay as
// they are.
std::uint32_t GrantedAccess(std::uint32_t requested, bool writable) {
    std::uint32_t access = requested & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll |
                                         kMaximumAllowed | kKeyWow64_32Key | kKeyWow64_64Key);
    if ((requested & (kGenericRead | kGenericExecute)) != 0) access |= kKeyRead;
    if ((requested & kGenericWrite) != 0) access |= kKeyWrite;
    if ((requested & kGenericAll) != 0) access |= kKeyAllAccess;
    // kMaximumAllowed adapts to the folder: 0x000F003F when it is writable, 0x00020019 when not.
    // Asked for alone it is therefore not refused for lack of write permission.
    if ((requested & kMaximumAllowed) != 0) access |= writable ? kKeyAllAccess : kKeyRead;
    return access;
}

// Access rights come from the folder's modes, checked for the effective user as the kernel will.
SystemResult<std::uint32_t> CheckAccess(int folder, std::uint32_t requested) {
    // AT_EACCESS matters: without it faccessat would judge by the real user and group, which
    // differ from the effective ones in a set-user-ID program.
    const bool writable = faccessat(folder, ".", W_OK, AT_EACCESS) == 0;
    const std::uint32_t access = GrantedAccess(requested, writable);
    if ((access & kWriteRights) != 0 && !writable) return std::unexpected(kErrorAccessDenied);
    // Listing a folder takes read permission and reaching the files in it takes search permission,
    // so a readable key needs both.
    if ((access & kReadRights) != 0 && faccessat(folder, ".", R_OK | X_OK, AT_EACCESS) != 0) {
        return std::unexpected(kErrorAccessDenied);
    }
    return access;
}

// The state of a key opened at `folder`, with the access the folder's modes grant.
SystemResult<std::unique_ptr<RegistryKeyState>> OpenedState(RegistryHive hive, UniqueFd folder,
                                                            std::string path,
                                                            std::uint32_t access) {
    // Checked while the UniqueFd still owns the descriptor, so a refusal closes it on return.
    const auto granted = CheckAccess(folder.Get(), access);
    if (!granted) return std::unexpected(granted.error());
    auto state = std::make_unique<RegistryKeyState>();
    state->hive = hive;
    // Ownership passes to the state here; EndKey or the state's destructor closes the descriptor
    // from now on.
    state->folder = folder.Release();
    state->path = std::move(path);
    // Later calls test this mask and do not look at the folder's modes again. With kMaximumAllowed
    // it holds what was actually granted.
    state->access = *granted;
    return state;
}

// Walks `names` down from `start`; the folder reached and its path.
SystemError Walk(int start, std::string path, std::span<const std::string> names, UniqueFd& reached,
                 std::string& reachedPath) {
    // Opening "." gives the walk a descriptor of its own. With no names to follow, the result is a
    // second, independent handle on the same key, which is how Open with "" works.
    UniqueFd current = registry_store::OpenFolder(start, ".");
    if (!current) return registry_store::StatusFromErrno(errno);
    for (const std::string& name : names) {
        const std::optional<Entry> entry = registry_store::FindSubKey(current.Get(), name);
        if (!entry) return kErrorFileNotFound;
        // The folder is opened relative to its parent by the name found on disk, which may be
        // spelled differently from the name asked for. The path is built from the same disk name.
        UniqueFd next = registry_store::OpenFolder(current.Get(), entry->fileName);
        if (!next) return registry_store::StatusFromErrno(errno);
        path += "/" + entry->fileName;
        // Replacing current closes the parent's descriptor, so a deep path holds two open folders
        // at most.
        current = std::move(next);
    }
    // The outputs are touched only on success; a failed walk leaves them as they were.
    reached = std::move(current);
    reachedPath = std::move(path);
    return kErrorSuccess;
}

// The types whose data HandOut may have to terminate with a null.
bool IsStringType(std::uint32_t type) { return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz; }

// Hands a value out as RegQueryValueExW does: a size query without data, kErrorMoreData when the
// buffer is short, and a string that lacks its terminating null gets one after the data when the
// buffer has room (not counted in the size).
SystemError HandOut(std::uint32_t storedType, std::span<const std::byte> bytes, std::uint32_t* type, void* data,
                    std::uint32_t* size) {
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (type != nullptr) *type = storedType;
    // Without a buffer the call just reports, and succeeds. ReadValue begins this way to learn how
    // much room it needs.
    if (data == nullptr) {
        if (size != nullptr) *size = length;
        return kErrorSuccess;
    }
    // size is read without a test: callers must refuse a buffer without a size first, as
    // QueryValue, GetValue and EnumValue do.
    const std::uint32_t capacity = *size;
    *size = length;
    // Nothing is copied into a short buffer, but type and size are already set, so the caller
    // knows how much to provide for the next try.
    if (capacity < length) return kErrorMoreData;
    if (length > 0) std::memcpy(data, bytes.data(), length);
    // For "hi" stored without a null, length is 4; with a capacity of 6 or more, bytes 4 and 5
    // become zero while the size stays 4. With a capacity of 5 the text is handed out
    // unterminated.
    if (IsStringType(storedType) && length > 0 && capacity >= length + 2) {
        const std::size_t last = (length / 2) * 2;  // the last whole UTF-16 unit ends here
        // With an odd length of 5, last is 4 and the unit in bytes 2 and 3 is tested. The length
        // test comes first because a length of 1 gives last 0, and last - 2 would then reach
        // outside the data.
        const bool terminated = length >= 2 && bytes[last - 2] == std::byte{0} && bytes[last - 1] == std::byte{0};
        if (!terminated) std::memset(static_cast<std::byte*>(data) + length, 0, 2);
    }
    return kErrorSuccess;
}

// Joins the bytes by hand, low byte first, so the result does not depend on the machine's byte
// order or on alignment. An odd last byte is dropped: 5 bytes give 2 units.
std::u16string AsUnits(std::span<const std::byte> bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t index = 0; index < units.size(); ++index) {
        units[index] = static_cast<char16_t>(std::to_integer<unsigned>(bytes[2 * index]) |
                                             (std::to_integer<unsigned>(bytes[2 * index + 1]) << 8));
    }
    return units;
}

// The reverse of AsUnits: U+20AC becomes the bytes AC 20.
std::vector<std::byte> AsBytes(std::u16string_view units) {
    std::vector<std::byte> bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<std::byte>(unit & 0xFF));
        bytes.push_back(static_cast<std::byte>(unit >> 8));
    }
    return bytes;
}

// %NAME% replaced by the environment variable NAME; unknown names stay as written. The text ends
// at its first null, and the result gets one.
std::vector<std::byte> ExpandEnvironment(std::span<const std::byte> bytes) {
    std::u16string text = AsUnits(bytes);
    // Cutting at the first null also removes the stored terminator, which is added back at the
    // end; otherwise it would sit in the middle of the result.
    if (const auto end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
    std::u16string expanded;
    std::size_t index = 0;
    while (index < text.size()) {
        const std::size_t open = text.find(u'%', index);
        if (open == std::u16string::npos) break;
        const std::size_t close = text.find(u'%', open + 1);
        // A percent sign without a partner is plain text; the final append copies it along with
        // the rest.
        if (close == std::u16string::npos) break;
        expanded.append(text, index, open - index);
        const std::u16string name = text.substr(open + 1, close - open - 1);
        // "%%" encloses an empty name, which is not looked up and counts as unknown.
        const std::optional<std::string> value = name.empty() ? std::nullopt : GetEnv(ToUtf8(name));
        if (value) {
            expanded += FromUtf8(*value);
            // Continues behind the closing sign in the source text, so percent signs inside a
            // variable's value are not expanded again.
            index = close + 1;
        } else {
            // Only the opening sign is consumed, so the closing one may open the next name. With A
            // unset and B set to "x", "%A%B%" becomes "%Ax".
            expanded += u'%';
            index = open + 1;
        }
    }
    // Copies what follows the last replacement; when index has reached the end this adds nothing.
    expanded.append(text, index);
    expanded.push_back(u'\0');
    return AsBytes(expanded);
}

// Maps a stored type to its admitting flag. kRegDwordBigEndian and kRegLink have none, so
// ApplyRestriction refuses them even under kRrfRtAny.
std::uint32_t RestrictionBit(std::uint32_t type) {
    switch (type) {
        case kRegNone:
            return kRrfRtRegNone;
        case kRegSz:
            return kRrfRtRegSz;
        case kRegExpandSz:
            return kRrfRtRegExpandSz;
        case kRegBinary:
            return kRrfRtRegBinary;
        case kRegDword:
            return kRrfRtRegDword;
        case kRegMultiSz:
            return kRrfRtRegMultiSz;
        case kRegQword:
            return kRrfRtRegQword;
        default:
            return 0;  // no flag admits other types
    }
}

SystemError ApplyRestriction(std::uint32_t flags, std::uint32_t type, std::size_t size) {
    if ((flags & RestrictionBit(type)) == 0) return kErrorUnsupportedType;
    // REG_BINARY passes as a DWORD or QWORD only with the size of one.
    if (type == kRegBinary) {
        // The masks are compared whole. Under kRrfRtDword (0x18) a REG_BINARY of 3 bytes is a
        // mismatch, while under kRrfRtRegBinary alone or kRrfRtAny it passes at any size.
        const std::uint32_t types = flags & kRrfRtAny;
        if (types == kRrfRtDword && size != 4) return kErrorDatatypeMismatch;
        if (types == kRrfRtQword && size != 8) return kErrorDatatypeMismatch;
    }
    return kErrorSuccess;
}

// Ends a key: its armed events are set (as closing does on Windows) and its folder closed. A hive
// root's object ends this way too, though Close leaves it open.
void EndKey(RegistryKeyState& state) noexcept {
    // The exchange lets one caller do the work; a second Close, or the destructor after Close,
    // returns at once. Calls that begin from here on get kErrorInvalidHandle.
    if (state.closed.exchange(true)) return;
    // Notifications are registered under the state's address, so they must be gone before the
    // state is freed. This also wakes a synchronous NotifyChange.
    registry_store::ReleaseNotifications(&state);
    const int fd = state.folder.exchange(-1);
    if (fd >= 0) close(fd);
}

}  // namespace

// Defined here and not in the header because unique_ptr can delete a RegistryKeyState only where
// the type is complete.
RegistryKey::RegistryKey() noexcept = default;

RegistryKey::RegistryKey(std::unique_ptr<RegistryKeyState> state) noexcept : state_(std::move(state)) {}

// Ends a hive root too, so events armed on it do not stay registered after the object is gone.
RegistryKey::~RegistryKey() {
    if (state_) EndKey(*state_);
}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept = default;

// The key held so far is ended before the new one is taken over; the self-test keeps an assignment
// to itself from closing the key. The state's address survives the move, so notifications armed
// under it remain valid.
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        if (state_) EndKey(*state_);
        state_ = std::move(other.state_);
    }
    return *this;
}

// Opens nothing and so reports no error; a hive that cannot be reached shows up in the first call
// that needs its folder.
RegistryKey RegistryKey::Root(RegistryHive hive) {
    auto state = std::make_unique<RegistryKeyState>();
    state->hive = hive;
    state->predefined = true;
    state->access = kKeyAllAccess;
    return RegistryKey(std::move(state));
}

// Tells only whether the handle was closed. A key deleted meanwhile still counts as open, and its
// calls return kErrorKeyDeleted.
bool RegistryKey::IsOpen() const noexcept { return state_ && !state_->closed.load(); }

// The state is kept, not freed: a synchronous NotifyChange woken by this call still passes its
// address to DisarmNotification.
SystemError RegistryKey::Close() noexcept {
    // Wakes a synchronous NotifyChange and sets the armed events, as closing a key does on Windows.
    if (state_ && !state_->predefined) EndKey(*state_);
    return kErrorSuccess;
}

SystemError RegistryKey::Open(std::string_view subKey, std::uint32_t access, RegistryKey& opened) const {
    const auto names = SplitPath(subKey);
    if (!names) return names.error();
    KeyFolder base;
    if (const SystemError status = FolderOf(state_.get(), base); status != kErrorSuccess) return status;
    UniqueFd reached;
    std::string path;
    if (const SystemError status = Walk(base.fd, base.path, *names, reached, path); status != kErrorSuccess) {
        return status;
    }
    // The new handle's rights come from the request and the folder's modes; the rights of this
    // handle play no part.
    auto state = OpenedState(state_->hive, std::move(reached), std::move(path), access);
    if (!state) return state.error();
    // Assigned last, so a failed call leaves the key that opened held before untouched, while
    // success ends it.
    opened = RegistryKey(std::move(*state));
    return kErrorSuccess;
}

SystemError RegistryKey::Create(std::string_view subKey, std::uint32_t access, RegistryKey& result,
                                bool* created) const {
    const auto names = SplitPath(subKey);
    if (!names) return names.error();
    KeyFolder base;
    if (const SystemError status = FolderOf(state_.get(), base); status != kErrorSuccess) return status;
    UniqueFd current = registry_store::OpenFolder(base.fd, ".");
    if (!current) return registry_store::StatusFromErrno(errno);
    std::string path = base.path;
    bool madeLast = names->empty();  // Windows reports the key itself as created
    for (const std::string& name : *names) {
        // Looked up without the lock first, so following existing keys locks nothing.
        std::optional<Entry> entry = registry_store::FindSubKey(current.Get(), name);
        // Reset for each name, so the answer concerns the last one: for "A\B" with only B missing
        // it ends true, with both present false.
        madeLast = false;
        // Made under the parent's lock, so that two creators agree on one spelling.
        std::optional<FolderLock> lock;
        if (!entry) {
            auto acquired = FolderLock::Acquire(current.Get());
            if (!acquired) return acquired.error();
            lock.emplace(std::move(*acquired));
            // The parent may have been deleted while this call waited for its lock. Deleting a key
            // takes that key's own lock, so after this test the parent stays until the lock is
            // released.
            if (registry_store::IsDeleted(current.Get())) return kErrorKeyDeleted;
            // Another creator may have made the key, perhaps in another case, before the lock was
            // obtained; its folder is then used and does not count as made here.
            entry = registry_store::FindSubKey(current.Get(), name);
            if (!entry) {
                auto made = registry_store::CreateKeyFolder(current.Get(), name);
                if (!made) return made.error();
                entry = std::move(*made);
                madeLast = true;
            }
        }
        UniqueFd next = registry_store::OpenFolder(current.Get(), entry->fileName);
        if (!next) return registry_store::StatusFromErrno(errno);
        path += "/" + entry->fileName;
        current = std::move(next);
    }
    // When the requested access is refused at this point, the folders already made stay in the
    // store.
    auto state = OpenedState(state_->hive, std::move(current), std::move(path), access);
    if (!state) return state.error();
    result = RegistryKey(std::move(*state));
    if (created != nullptr) *created = madeLast;
    return kErrorSuccess;
}

namespace {

// The key to delete: its parent's folder, its entry there, and its own lock (held from here on,
// so nobody adds a subkey to it or deletes it meanwhile).
struct Doomed {
    UniqueFd parent;
    std::string fileName;
    std::optional<FolderLock> lock;
    // Kept open to test the key for subkeys and to prove that the entry in parent is still the
    // same folder.
    UniqueFd folder;
};

// Fills doomed for deletion, from a path below base or, with no names, for the key behind base
// itself. On success the key is locked, not deleted, and still found under fileName in parent.
SystemError FindDoomed(const KeyFolder& base, std::span<const std::string> names, const std::string& selfPath,
                       Doomed& doomed) {
    if (names.empty()) {
        // The key itself: its parent is where its path says, if the entry there is still this key.
        const std::filesystem::path path(selfPath);
        // For a key opened at ".../HKCU/A/B" the parent is ".../HKCU/A" and the entry "B".
        doomed.parent = registry_store::OpenFolderPath(path.parent_path().string());
        doomed.fileName = path.filename().string();
        doomed.folder = registry_store::OpenFolder(base.fd, ".");
    } else {
        std::string ignored;
        // All names but the last are walked: for "A\B\C" the walk ends in B, and C is looked up
        // there.
        const std::span<const std::string> parentNames = names.first(names.size() - 1);
        if (const SystemError status = Walk(base.fd, base.path, parentNames, doomed.parent, ignored);
            status != kErrorSuccess) {
            return status;
        }
        const std::optional<Entry> entry = registry_store::FindSubKey(doomed.parent.Get(), names.back());
        if (!entry) return kErrorFileNotFound;
        doomed.fileName = entry->fileName;
        doomed.folder = registry_store::OpenFolder(doomed.parent.Get(), doomed.fileName);
    }
    if (!doomed.parent || !doomed.folder) {
        return errno == ENOENT ? kErrorFileNotFound : registry_store::StatusFromErrno(errno);
    }
    auto lock = FolderLock::Acquire(doomed.folder.Get());
    if (!lock) return lock.error();
    doomed.lock.emplace(std::move(*lock));
    // Someone else may have deleted the key before the lock was obtained. A handle's own key is
    // then reported as deleted, a key given by name as not found.
    if (registry_store::IsDeleted(doomed.folder.Get())) return names.empty() ? kErrorKeyDeleted : kErrorFileNotFound;
    struct stat atEntry{};
    struct stat opened{};
    // Deletion goes by name, and the name may meanwhile belong to a key created anew. Equal inode
    // and device prove that entry and locked folder are one; AT_SYMLINK_NOFOLLOW makes a link
    // count as different from its target.
    const bool sameFolder = fstatat(doomed.parent.Get(), doomed.fileName.c_str(), &atEntry, AT_SYMLINK_NOFOLLOW) == 0 &&
                            fstat(doomed.folder.Get(), &opened) == 0 && atEntry.st_ino == opened.st_ino &&
                            atEntry.st_dev == opened.st_dev;
    if (!sameFolder) {
        return names.empty() ? kErrorKeyDeleted : kErrorFileNotFound;
    }
    return kErrorSuccess;
}

}  // namespace

SystemError RegistryKey::DeleteSubKey(std::string_view subKey) const {
    const auto names = SplitPath(subKey);
    if (!names) return names.error();
    KeyFolder base;
    if (const SystemError status = FolderOf(state_.get(), base); status != kErrorSuccess) return status;
    // A hive's root stays, however it was opened.
    if (names->empty() && (state_->predefined || base.path == HivePath(state_->hive))) return kErrorAccessDenied;
    Doomed doomed;
    if (const SystemError status = FindDoomed(base, *names, base.path, doomed); status != kErrorSuccess) {
        return status;
    }
    // Tested under the key's lock, which Create also takes before adding a subkey, so none can
    // appear between this test and the removal.
    if (registry_store::HasSubKeys(doomed.folder.Get())) return kErrorAccessDenied;
    return registry_store::DeleteKeyFolder(doomed.parent.Get(), doomed.fileName, std::move(*doomed.lock));
}

SystemError RegistryKey::DeleteTree(std::string_view subKey) const {
    const auto names = SplitPath(subKey);
    if (!names) return names.error();
    KeyFolder base;
    if (const SystemError status = FolderOf(state_.get(), base); status != kErrorSuccess) return status;
    if (!names->empty()) {
        Doomed doomed;
        if (const SystemError status = FindDoomed(base, *names, base.path, doomed); status != kErrorSuccess) {
            return status;
        }
        // Unlike DeleteSubKey, this does not ask for subkeys first; whatever lies below goes with
        // the key.
        return registry_store::DeleteKeyFolder(doomed.parent.Get(), doomed.fileName, std::move(*doomed.lock));
    }
    // Emptying the key through this handle takes the rights to list it, and to read and delete
    // its values when it has any.
    const std::uint32_t access = AccessOf(state_.get());
    if ((access & kKeyEnumerateSubKeys) == 0) return kErrorAccessDenied;
    // Held while the values are checked and the key is emptied, so SetValue and Create cannot add
    // to this key in between.
    auto lock = FolderLock::Acquire(base.fd);
    if (!lock) return lock.error();
    if (registry_store::IsDeleted(base.fd)) return kErrorKeyDeleted;
    constexpr std::uint32_t kValueRights = kKeyQueryValue | kKeySetValue;
    // Both rights are needed together: a handle with only kKeyQueryValue gives 1 where 3 is
    // required. A key without values can be emptied with the right to list subkeys alone.
    if ((access & kValueRights) != kValueRights && !registry_store::ListValues(base.fd).empty()) {
        return kErrorAccessDenied;
    }
    return registry_store::EmptyKeyFolder(base.fd);
}

SystemError RegistryKey::SetValue(std::string_view name, std::uint32_t type, std::span<const std::byte> data) const {
    // A handle without state skips this test so that FolderOf can report it as invalid and not as
    // access denied.
    if (state_ && (AccessOf(state_.get()) & kKeySetValue) == 0) return kErrorAccessDenied;
    const std::string canonical = CanonicalName(name);
    if (Utf16Length(canonical) > kMaxValueNameLength) return kErrorInvalidParameter;
    KeyFolder base;
    if (const SystemError status = FolderOf(state_.get(), base); status != kErrorSuccess) return status;
    // Finding and writing happen under one lock; otherwise two writers using "Name" and "NAME"
    // could both find nothing and create two values.
    auto lock = FolderLock::Acquire(base.fd);
    if (!lock) return lock.error();
    if (registry_store::IsDeleted(base.fd)) return kErrorKeyDeleted;
    // A value set again keeps the spelling it was created with.
    const std::optional<Entry> existing = registry_store::FindValue(base.fd, canonical);
    // The file found is reused, since ValueFileName of a differently spelled name could lead to
    // another file.
    const std::string fileName = existing ? existing->fileName : registry_store::ValueFileName(canonical);
    return registry_store::WriteValueFile(base.fd, fileName, existing ? existing->name : canonical, type, data);
}

SystemError RegistryKey::DeleteValue(std::string_view name) const {
    if (state_ && (AccessOf(state_.get()) & kKeySetValue) == 0) return kErrorAccessDenied;
    const std::string canonical = CanonicalName(name);
    KeyFolder base;
    if (const SystemError status = FolderOf(state_.get(), base); status != kErrorSuccess) return status;
    auto lock = FolderLock::Acquire(base.fd);
    if (!lock) return lock.error();
    if (registry_store::IsDeleted(base.fd)) return kErrorKeyDeleted;
    const std::optional<Entry> existing = registry_store::FindValue(base.fd, canonical);
    if (!existing) return kErrorFileNotFound;
    // The result is kept before the sweep, so the sweep, which runs under the same lock, does not
    // change what the caller is told.
    const SystemError status = registry_store::RemoveValueFile(base.fd, existing->fileName);
    registry_store::SweepLeftovers(base.fd);
    return status;
}

namespace {

// The stored value `name` of the key, read in full.
SystemResult<registry_store::StoredValue> ReadStored(int folder, std::string_view name) {
    // A writer may replace the file between finding and reading it: look again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Searched again on the second try because a value deleted and set anew may have another
        // spelling and so another file name.
        const std::optional<Entry> entry = registry_store::FindValue(folder, CanonicalName(name));
        if (!entry) return std::unexpected(kErrorFileNotFound);
        auto value = registry_store::ReadValueFile(folder, entry->fileName);
        // Only a vanished file is worth another look; a damaged value or any other error is
        // returned at once.
        if (value || value.error() != kErrorFileNotFound) return value;
    }
    return std::unexpected(kErrorFileNotFound);
}

}  // namespace

SystemError RegistryKey::QueryValue(std::string_view name, std::uint32_t* type, void* data,
                                    std::uint32_t* size) const {
    // HandOut reads the capacity through size, so a buffer without one has to be refused before
    // that.
    if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
    if (state_ && (AccessOf(state_.get()) & kKeyQueryValue) == 0) return kErrorAccessDenied;
    KeyFolder base;
    if (const SystemError status = FolderOf(state_.get(), base); status != kErrorSuccess) return status;
    const auto value = ReadStored(base.fd, name);
    if (!value) return value.error();
    return HandOut(value->type, value->data, type, data, size);
}

SystemError RegistryKey::GetValue(std::string_view subKey, std::string_view name, std::uint32_t flags,
                                  std::uint32_t* type, void* data, std::uint32_t* size) const {
    // REG_EXPAND_SZ alone cannot come back: without kRrfNoExpand it comes as REG_SZ.
    if ((flags & kRrfRtRegExpandSz) != 0 && (flags & kRrfNoExpand) == 0 && (flags & kRrfRtAny) != kRrfRtAny) {
        // Asking for kRrfRtRegExpandSz (0x4) by itself ends here, while kRrfRtAny, which contains
        // the same bit, goes through.
        return kErrorInvalidParameter;
    }
    if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
    // Saved now because HandOut overwrites the size with the value's length, and zeroing must
    // cover the caller's buffer, not that length.
    const std::uint32_t capacity = size != nullptr ? *size : 0;
    // Passes the status through and, with kRrfZeroOnFailure, clears the whole buffer on any
    // failure, kErrorMoreData included. The two argument checks above return without it.
    const auto finish = [&](SystemError status) {
        if (status != kErrorSuccess && (flags & kRrfZeroOnFailure) != 0 && data != nullptr) {
            std::memset(data, 0, capacity);
        }
        return status;
    };

    // Must outlive base, which borrows the descriptor of the key opened here.
    RegistryKey opened;
    const RegistryKey* key = this;
    if (!subKey.empty()) {
        if (const SystemError status = Open(subKey, kKeyQueryValue, opened); status != kErrorSuccess) {
            return finish(status);
        }
        key = &opened;
    }
    if ((AccessOf(key->state_.get()) & kKeyQueryValue) == 0) return finish(kErrorAccessDenied);
    KeyFolder base;
    if (const SystemError status = FolderOf(key->state_.get(), base); status != kErrorSuccess) {
        return finish(status);
    }
    auto value = ReadStored(base.fd, name);
    if (!value) {
        // For a value that does not exist the type is reported as none; other errors leave it
        // alone.
        if (type != nullptr && value.error() == kErrorFileNotFound) *type = kRegNone;
        return finish(value.error());
    }
    if (value->type == kRegExpandSz && (flags & kRrfNoExpand) == 0) {
        // Done even when only the size is asked, since the length changes: "%X%" with its null
        // takes 8 bytes, and with X set to "ab" the result takes 6. The type restriction below
        // then sees REG_SZ.
        value->data = ExpandEnvironment(value->data);
        value->type = kRegSz;
    }
    SystemError status = HandOut(value->type, value->data, type, data, size);
    // The type restriction decides over a short buffer; the data is handed out all the same.
    if (status == kErrorSuccess || status == kErrorMoreData) {
        // A REG_SZ asked for as a DWORD thus gives kErrorUnsupportedType even if the buffer was
        // too small or absent. The size tested is that of the expanded data.
        if (const SystemError restriction = ApplyRestriction(flags, value->type, value->data.size());
            restriction != kErrorSuccess) {
            status = restriction;
        }
    }
    return finish(status);
}

// Counts and maxima come from listing the folder, without a lock, so subkeys and values may
// reflect slightly different moments.
SystemError RegistryKey::QueryInfo(RegistryKeyInfo& info) const {
    KeyFolder base;
    if (const SystemError status = FolderOf(state_.get(), base); status != kErrorSuccess) return status;
    RegistryKeyInfo result;
    const std::vector<Entry> subKeys = registry_store::ListSubKeys(base.fd);
    result.subKeys = static_cast<std::uint32_t>(subKeys.size());
    for (const Entry& entry : subKeys) {
        result.maxSubKeyLength = std::max(result.maxSubKeyLength, static_cast<std::uint32_t>(entry.name16.size()));
    }
    const std::vector<Entry> values = registry_store::ListValues(base.fd);
    result.values = static_cast<std::uint32_t>(values.size());
    for (const Entry& entry : values) {
        result.maxValueNameLength =
            std::max(result.maxValueNameLength, static_cast<std::uint32_t>(entry.name16.size()));
        // A value whose size cannot be determined still counts as a value but adds 0 to the
        // maximum, so it does not make the whole query fail.
        const std::uint32_t size = registry_store::ValueDataSize(base.fd, entry).value_or(0);
        result.maxValueLength = std::max(result.maxValueLength, size);
    }
    info = result;
    return kErrorSuccess;
}

// The folder is listed anew on each call and the index refers to that listing, so keys added or
// deleted between calls can shift the positions.
SystemError RegistryKey::EnumKey(std::uint32_t index, std::uint32_t capacity, std::string& name) const {
    if (state_ && (AccessOf(state_.get()) & kKeyEnumerateSubKeys) == 0) return kErrorAccessDenied;
    KeyFolder base;
    if (const SystemError status = FolderOf(state_.get(), base); status != kErrorSuccess) return status;
    const std::vector<Entry> subKeys = registry_store::ListSubKeys(base.fd);
    if (index >= subKeys.size()) return kErrorNoMoreItems;
    const Entry& entry = subKeys[index];
    // "Alpha" has 5 units and needs a capacity of 6. The name is left unchanged when it does not
    // fit.
    if (entry.name16.size() + 1 > capacity) return kErrorMoreData;
    name = entry.name;
    return kErrorSuccess;
}

SystemError RegistryKey::EnumValue(std::uint32_t index, std::uint32_t nameCapacity, std::string& name,
                                   std::uint32_t* type, void* data, std::uint32_t* size) const {
    if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
    if (state_ && (AccessOf(state_.get()) & kKeyQueryValue) == 0) return kErrorAccessDenied;
    KeyFolder base;
    if (const SystemError status = FolderOf(state_.get(), base); status != kErrorSuccess) return status;
    const std::vector<Entry> values = registry_store::ListValues(base.fd);
    if (index >= values.size()) return kErrorNoMoreItems;
    const Entry& entry = values[index];
    const bool nameFits = entry.name16.size() + 1 <= nameCapacity;
    if (nameFits) name = entry.name;
    // When just the name is wanted the value file is not read, which is why a damaged value can
    // still be enumerated. No buffer can be present here, as one without a size was refused above.
    if (type == nullptr && size == nullptr) return nameFits ? kErrorSuccess : kErrorMoreData;
    const auto value = registry_store::ReadValueFile(base.fd, entry.fileName);
    // The file may have been deleted after the listing; the index is then treated as past the end.
    if (!value) return value.error() == kErrorFileNotFound ? kErrorNoMoreItems : value.error();
    if (!nameFits) {
        // Windows still tells the type and the size the data needs.
        if (type != nullptr) *type = value->type;
        if (size != nullptr) *size = static_cast<std::uint32_t>(value->data.size());
        return kErrorMoreData;
    }
    // The name is already filled in here, even if the data turns out not to fit and kErrorMoreData
    // follows.
    return HandOut(value->type, value->data, type, data, size);
}

SystemError RegistryKey::NotifyChange(bool watchSubtree, std::uint32_t filter, ManualResetEvent* event,
                                      bool asynchronous) const {
    if (state_ && (AccessOf(state_.get()) & kKeyNotify) == 0) return kErrorAccessDenied;
    KeyFolder base;
    if (const SystemError status = FolderOf(state_.get(), base); status != kErrorSuccess) return status;
    if (asynchronous) {
        if (event == nullptr) return kErrorInvalidHandle;
        // The caller's event is registered under this handle's state, so EndKey can set it when
        // the key closes.
        return registry_store::ArmNotification(state_.get(), base.fd, base.path, watchSubtree, filter, event);
    }
    // The synchronous form waits on an event of its own and ignores the one passed in. The
    // optional lets a failure to create it be caught and returned as a status.
    std::optional<ManualResetEvent> changed;
    try {
        changed.emplace();
    } catch (const std::system_error&) {
        return kErrorNotEnoughMemory;
    }
    const SystemError status =
        registry_store::ArmNotification(state_.get(), base.fd, base.path, watchSubtree, filter, &*changed);
    if (status != kErrorSuccess) return status;
    // A hive root's folder need not stay open during a wait of unknown length; for an opened key
    // there is nothing to release here.
    base.owned = UniqueFd();
    // Wakes for a watched change or because EndKey released the notifications; both count as
    // success.
    const auto woke = WaitForAny({&*changed});
    // The event lives on this stack frame, so it has to be withdrawn before returning, also when
    // the wait itself failed.
    registry_store::DisarmNotification(state_.get(), &*changed);
    return woke ? kErrorSuccess : woke.error();
}

}  // namespace vdm::platform
