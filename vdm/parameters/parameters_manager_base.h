// What both parameters managers share: one record mirrored from one registry key, reloaded by a
// watch thread whenever the key changes, and written back whole when a caller changes it.
//
// Threads: any caller thread may call every operation; the watch thread (one per manager, from
// StartWatch to Close) reloads the record and calls the update callback. The callback runs on the
// watch thread, without any lock held, so it may call the manager back; it must not call Close.
// Lock order: watchLock_ (StartWatch, Close) before recordLock_; recordLock_ is held around each
// read or write of the record, registry reads and writes included, and never while calling out.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/event.h"
#include "platform/core/thread_start.h"
#include "platform/registry/registry.h"
#include "tools/winregistry/winregistry.h"
#include "vdm/parameters/error.h"

namespace vdm::parameters {

using UpdateCallback = std::function<void()>;

// How long the watch waits before it tries again to open a key it could not open.
inline constexpr std::chrono::milliseconds kReopenInterval{2000};

// "SOFTWARE\TOLVIX\<product word>.drv\parameters", in either hive.
std::string ParametersKeyPath(std::string_view productWord);

// The non-template part: the key, the watch thread and its stop signal.
class RegistryWatchedKey {
public:
    RegistryWatchedKey(const RegistryWatchedKey&) = delete;
    RegistryWatchedKey& operator=(const RegistryWatchedKey&) = delete;

    platform::RegistryHive Hive() const noexcept { return hive_; }
    const std::string& KeyPath() const noexcept { return keyPath_; }

    // Starts the watch thread unless it runs: a new stop signal, then the first reload with
    // callback on the thread. After Close it starts the watch again.
    void StartWatch();
    // Stops the watch thread and waits for it; nothing happens when it does not run.
    void Close();

protected:
    RegistryWatchedKey(platform::RegistryHive hive, std::string keyPath, std::chrono::milliseconds reopenInterval);
    virtual ~RegistryWatchedKey();

    // Opens the key for reading; when it is missing, creates it and gives it `startValues` (a save
    // error is ignored: the key exists, and the values come with the first save). Any other
    // opening error, or a failed creation, is returned.
    std::expected<void, Error> EnsureKey(const std::function<void(const platform::RegistryKey&)>& saveStartValues);

    // The reload of the record after a change, with callback; on the watch thread.
    virtual void Reload() = 0;

private:
    void WatchRegistry(const platform::ManualResetEvent& stop);
    // Opens the key to watch, again and again until it opens or `stop` is set (false then).
    bool OpenWatchedKey(const platform::ManualResetEvent& stop, platform::RegistryKey& key);

    platform::RegistryHive hive_;
    std::string keyPath_;
    std::chrono::milliseconds reopenInterval_;

    std::mutex watchLock_;
    std::unique_ptr<platform::ManualResetEvent> stop_;  // made at every start
    platform::Thread watchThread_;
};

template <winregistry::Record T>
class ParametersManagerBase : public RegistryWatchedKey {
public:
    // The final manager closes the watch first, so that no reload runs while it is taken apart.
    ~ParametersManagerBase() override { Close(); }

    // The key mapped into the record: values missing in the key keep their in-memory values; a
    // load error leaves the fields before the failing one loaded. No callback.
    std::expected<void, Error> Load() {
        std::lock_guard lock(recordLock_);
        return LoadLocked();
    }

    // The record written into the key (creating it when it is missing).
    std::expected<void, Error> Save() {
        std::lock_guard lock(recordLock_);
        return SaveLocked();
    }

    T GetAllParameters() const {
        std::lock_guard lock(recordLock_);
        return record_;
    }

    // The record becomes `record` and is saved; the in-memory record keeps the new values even when
    // the save fails, until the next reload. The watch then sees the write and reloads.
    std::expected<void, Error> SetAllParameters(T record) {
        std::lock_guard lock(recordLock_);
        record_ = std::move(record);
        return SaveLocked();
    }

    // Loads the key into the record, then calls the callback when `notify` and there is one. A
    // load error is logged and returned, without callback.
    std::expected<void, Error> UpdateFromregistry(bool notify);

protected:
    ParametersManagerBase(platform::RegistryHive hive, std::string keyPath, UpdateCallback updateCallback,
                          T startValues, std::chrono::milliseconds reopenInterval)
        : RegistryWatchedKey(hive, std::move(keyPath), reopenInterval),
          updateCallback_(std::move(updateCallback)),
          record_(std::move(startValues)) {}

    // Creates a missing key with the start values (see RegistryWatchedKey::EnsureKey).
    std::expected<void, Error> EnsureKeyWithStartValues() {
        const T start = GetAllParameters();
        // A failed save is no failure: the key exists, and its values come with the first save.
        return EnsureKey([&](const platform::RegistryKey& key) { static_cast<void>(winregistry::Save(key, "", start)); });
    }

    // What the global manager adds to a load, under the record's lock.
    virtual void AfterLoad(T&) {}

    // Changes the record under its lock and saves it.
    template <class Change>
    std::expected<void, Error> ChangeAndSave(Change change) {
        std::lock_guard lock(recordLock_);
        T next = record_;
        if (auto changed = change(next); !changed) return changed;
        record_ = std::move(next);
        return SaveLocked();
    }

    // The error is logged by UpdateFromregistry; the watch goes on.
    void Reload() override { static_cast<void>(UpdateFromregistry(true)); }

private:
    std::expected<void, Error> LoadLocked();
    std::expected<void, Error> SaveLocked();

    const UpdateCallback updateCallback_;
    mutable std::mutex recordLock_;
    T record_;
};

// The registry-facing steps, shared by every record type.
namespace detail {
// The reload failure's log line: the error only (the record holds secrets).
void LogReloadFailure(const Error& error);
// Logs the cause and gives the one save failure text.
std::unexpected<Error> SaveFailed(const winregistry::Error& error);
}  // namespace detail

template <winregistry::Record T>
std::expected<void, Error> ParametersManagerBase<T>::LoadLocked() {
    const auto root = platform::RegistryKey::Root(Hive());
    if (auto loaded = winregistry::Load(root, KeyPath(), record_); !loaded) {
        return std::unexpected(Error{loaded.error().text});
    }
    return {};
}

template <winregistry::Record T>
std::expected<void, Error> ParametersManagerBase<T>::SaveLocked() {
    const auto root = platform::RegistryKey::Root(Hive());
    if (auto saved = winregistry::Save(root, KeyPath(), record_); !saved) return detail::SaveFailed(saved.error());
    return {};
}

template <winregistry::Record T>
std::expected<void, Error> ParametersManagerBase<T>::UpdateFromregistry(bool notify) {
    {
        std::lock_guard lock(recordLock_);
        if (auto loaded = LoadLocked(); !loaded) {
            detail::LogReloadFailure(loaded.error());
            return loaded;
        }
        AfterLoad(record_);
    }
    if (notify && updateCallback_) updateCallback_();
    return {};
}

}  // namespace vdm::parameters
