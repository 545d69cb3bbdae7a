#include "platform/registry/standin/watch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/standin/names.h"
#include "platform/core/system_error.h"

namespace vdm::platform::registry_store {

namespace {

// Entries added, removed or renamed, and the folder's own attributes.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

// What an inotify event means for the registry: a NotifyChange filter bit, or 0. Subkey folders
// appear by mkdir or rename and go by rename (out of sight) or rmdir; value files appear by rename
// and go by unlink. The store's own "~" entries and children's attributes mean nothing.
std::uint32_t ChangeOf(const inotify_event& event, std::string_view name, bool& newFolder) {
    newFolder = false;
    if ((event.mask & IN_ISDIR) != 0) {
        if (name.empty()) {
            return (event.mask & IN_ATTRIB) != 0 ? kRegNotifyChangeAttributes | kRegNotifyChangeSecurity : 0;
        }
        if (name.front() == kPrivatePrefix) return 0;
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
            newFolder = true;
            return kRegNotifyChangeName;
        }
        return (event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0 ? kRegNotifyChangeName : 0;
    }
    // A deleted key's value files are renamed away before they go: a key's deletion is no change
    // of its values.
    if (!name.empty() && name.front() == kValuePrefix && (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_TO)) != 0) {
        return kRegNotifyChangeLastSet;
    }
    return 0;
}

// Windows keeps one notification block per key handle: the first NotifyChange on a handle fixes
// its filter and whether it watches the subtree, and every later call only adds an event that the
// next change it selects sets. So does the hub: a block per owner, watched until the owner closes.
class Hub {
public:
    SystemError Arm(const void* owner, int folder, const std::string& path, bool subtree, std::uint32_t filter,
                    ManualResetEvent* event) {
        std::lock_guard lock(mutex_);
        if (!StartLocked()) return kErrorNotEnoughMemory;
        // Whatever is queued happened before this call: it is for the events armed before.
        DrainLocked();
        auto block =
            std::find_if(blocks_.begin(), blocks_.end(), [owner](const Block& each) { return each.owner == owner; });
        if (block == blocks_.end()) {
            // The folder behind the open descriptor, whatever happened to its path.
            int root = AddWatchLocked("/proc/self/fd/" + std::to_string(folder), path);
            if (root < 0) root = AddWatchLocked(path, path);
            if (root < 0) return errno == ENOSPC || errno == ENOMEM ? kErrorNotEnoughMemory : kErrorKeyDeleted;
            blocks_.push_back(Block{owner, filter, subtree, root, {}, {}});
            block = std::prev(blocks_.end());
            UseLocked(*block, root);
            if (subtree) AddSubtreeLocked(*block, path);
        }
        if (std::find(block->events.begin(), block->events.end(), event) == block->events.end()) {
            block->events.push_back(event);
        }
        return kErrorSuccess;
    }

    void Disarm(const void* owner, const ManualResetEvent* event) {
        std::lock_guard lock(mutex_);
        for (Block& block : blocks_) {
            if (block.owner == owner) std::erase(block.events, event);
        }
    }

    void Release(const void* owner) {
        std::lock_guard lock(mutex_);
        for (auto it = blocks_.begin(); it != blocks_.end();) {
            if (it->owner == owner) {
                SetEventsLocked(*it);
                it = DropLocked(it);
            } else {
                ++it;
            }
        }
    }

private:
    struct Watch {
        std::string path;
        int users = 0;
    };

    struct Block {
        const void* owner;
        std::uint32_t filter;
        bool subtree;
        int root;
        std::set<int> folders;
        std::vector<ManualResetEvent*> events;  // armed, set by the next change
    };

    using Iterator = std::list<Block>::iterator;

    bool StartLocked() {
        if (inotify_ >= 0) return true;
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0) return false;
        // Lives as long as the process, like the hub.
        std::thread([this] { Run(); }).detach();
        return true;
    }

    [[noreturn]] void Run() {
        for (;;) {
            pollfd descriptor{inotify_, POLLIN, 0};
            if (poll(&descriptor, 1, -1) < 0) continue;  // EINTR
            std::lock_guard lock(mutex_);
            DrainLocked();
        }
    }

    void DrainLocked() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = read(inotify_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;  // EAGAIN: nothing more queued
            for (ssize_t offset = 0; offset < got;) {
                inotify_event event{};
                std::memcpy(&event, buffer + offset, sizeof event);
                const char* name = buffer + offset + static_cast<ssize_t>(sizeof event);
                HandleLocked(event, event.len > 0 ? std::string_view(name, strnlen(name, event.len)) : "");
                offset += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
    }

    void HandleLocked(const inotify_event& event, std::string_view name) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            // Changes were lost: every armed event may have missed its own.
            for (Block& block : blocks_) SetEventsLocked(block);
            return;
        }
        if ((event.mask & IN_IGNORED) != 0) {
            watches_.erase(event.wd);  // its folder is gone
            for (Block& block : blocks_) block.folders.erase(event.wd);
            return;
        }
        bool newFolder = false;
        const std::uint32_t change = ChangeOf(event, name, newFolder);
        if (change == 0) return;
        for (Block& block : blocks_) {
            if (block.folders.contains(event.wd) && (block.filter & change) != 0) SetEventsLocked(block);
        }
        if (!newFolder) return;
        const auto parent = watches_.find(event.wd);
        if (parent == watches_.end()) return;
        const std::string path = parent->second.path + "/" + std::string(name);
        for (Block& block : blocks_) {
            if (!block.subtree || !block.folders.contains(event.wd)) continue;
            const int folder = AddWatchLocked(path, path);
            if (folder >= 0 && UseLocked(block, folder)) AddSubtreeLocked(block, path);
        }
    }

    int AddWatchLocked(const std::string& target, const std::string& path) {
        const int folder = inotify_add_watch(inotify_, target.c_str(), kWatchMask);
        if (folder < 0) return -1;
        Watch& watch = watches_[folder];
        if (watch.path.empty()) watch.path = path;
        return folder;
    }

    // Counts the block as a user of the watch; false when it already was one.
    bool UseLocked(Block& block, int folder) {
        if (!block.folders.insert(folder).second) return false;
        ++watches_[folder].users;
        return true;
    }

    // Watches every folder below `path`. Each is watched before it is listed, so a subkey made in
    // between is seen either way.
    void AddSubtreeLocked(Block& block, const std::string& path) {
        std::vector<std::string> pending{path};
        while (!pending.empty()) {
            const std::string current = std::move(pending.back());
            pending.pop_back();
            DIR* listing = opendir(current.c_str());
            if (listing == nullptr) continue;
            std::vector<std::string> children;
            while (const dirent* item = readdir(listing)) {
                const std::string_view name = item->d_name;
                if (name == "." || name == ".." || name.front() == kPrivatePrefix || name.front() == kValuePrefix) {
                    continue;
                }
                if (item->d_type != DT_DIR && item->d_type != DT_UNKNOWN) continue;
                children.push_back(current + "/" + std::string(name));
            }
            closedir(listing);
            for (std::string& child : children) {
                const int folder = AddWatchLocked(child, child);
                if (folder >= 0 && UseLocked(block, folder)) pending.push_back(std::move(child));
            }
        }
    }

    static void SetEventsLocked(Block& block) {
        for (ManualResetEvent* event : block.events) event->Set();
        block.events.clear();
    }

    Iterator DropLocked(Iterator it) {
        for (const int folder : it->folders) {
            const auto watch = watches_.find(folder);
            if (watch == watches_.end() || --watch->second.users > 0) continue;
            inotify_rm_watch(inotify_, folder);
            watches_.erase(watch);
        }
        return blocks_.erase(it);
    }

    std::mutex mutex_;
    int inotify_ = -1;
    std::unordered_map<int, Watch> watches_;
    std::list<Block> blocks_;
};

Hub& TheHub() {
    // Never destroyed: its thread runs until the process ends.
    static Hub* hub = new Hub;
    return *hub;
}

}  // namespace

SystemError ArmNotification(const void* owner, int folder, const std::string& path, bool subtree,
                            std::uint32_t filter, ManualResetEvent* event) {
    return TheHub().Arm(owner, folder, path, subtree, filter, event);
}

void DisarmNotification(const void* owner, const ManualResetEvent* event) { TheHub().Disarm(owner, event); }

void ReleaseNotifications(const void* owner) { TheHub().Release(owner); }

}  // namespace vdm::platform::registry_store
