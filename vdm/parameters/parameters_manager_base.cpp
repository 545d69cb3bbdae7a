#include "vdm/parameters/parameters_manager_base.h"

#include <string>
#include <utility>

#include "platform/core/event_wait.h"
#include "platform/core/system_error.h"
#include "tools/plog/core/severity.h"
#include "tools/plog/log.h"
#include "tools/winregistry/value_io.h"

namespace vdm::parameters {
namespace {

constexpr int kError = static_cast<int>(log::Severity::error);
constexpr int kInfo = static_cast<int>(log::Severity::info);
constexpr int kVerb4 = static_cast<int>(log::Severity::verb4);
constexpr int kVerb5 = static_cast<int>(log::Severity::verb5);

// A subkey added or deleted, a value set or deleted, in the key or below it.
constexpr std::uint32_t kWatchedChanges = platform::kRegNotifyChangeName | platform::kRegNotifyChangeLastSet;

std::string SystemText(platform::SystemError status) { return winregistry::Error::FromSystem(status).text; }

}  // namespace

std::string ParametersKeyPath(std::string_view productWord) {
    return "SOFTWARE\\TOLVIX\\" + std::string(productWord) + ".drv\\parameters";
}

namespace detail {

void LogReloadFailure(const Error& error) { plog::Level(kVerb4, "Update Registry: %v", error.text); }

std::unexpected<Error> SaveFailed(const winregistry::Error& error) {
    plog::Level(kVerb4, "Save Registry: %v", error.text);
    return std::unexpected(Error{std::string(kSaveFailedText)});
}

}  // namespace detail

RegistryWatchedKey::RegistryWatchedKey(platform::RegistryHive hive, std::string keyPath,
                                       std::chrono::milliseconds reopenInterval)
    : hive_(hive), keyPath_(std::move(keyPath)), reopenInterval_(reopenInterval) {}

RegistryWatchedKey::~RegistryWatchedKey() { Close(); }

std::expected<void, Error> RegistryWatchedKey::EnsureKey(
    const std::function<void(const platform::RegistryKey&)>& saveStartValues) {
    const platform::RegistryKey root = platform::RegistryKey::Root(hive_);
    platform::RegistryKey key;
    const platform::SystemError opened = root.Open(keyPath_, platform::kKeyRead, key);
    if (!opened.failed()) return {};
    if (opened != platform::kErrorFileNotFound) return std::unexpected(Error{SystemText(opened)});

    const platform::SystemError created = root.Create(keyPath_, winregistry::kWriteAccess, key);
    if (created.failed()) {
        plog::Level(kError, "Can not create registry key for software %s: %v", keyPath_, SystemText(created));
        return std::unexpected(Error{SystemText(created)});
    }
    saveStartValues(key);
    return {};
}

void RegistryWatchedKey::StartWatch() {
    std::lock_guard lock(watchLock_);
    if (watchThread_.Joinable()) return;
    stop_ = std::make_unique<platform::ManualResetEvent>();
    watchThread_ = platform::Thread([this, stop = stop_.get()] {
        plog::Level(kVerb5, "WatchRegistry started");
        WatchRegistry(*stop);
        plog::Level(kVerb5, "WatchRegistry stopped");
    });
}

void RegistryWatchedKey::Close() {
    std::lock_guard lock(watchLock_);
    if (!watchThread_.Joinable()) return;
    plog::Level(kVerb5, "WatchRegistry closing");
    stop_->Set();
    watchThread_.Join();
    plog::Level(kVerb5, "WatchRegistry closed");
}

bool RegistryWatchedKey::OpenWatchedKey(const platform::ManualResetEvent& stop, platform::RegistryKey& key) {
    const platform::RegistryKey root = platform::RegistryKey::Root(hive_);
    bool failedBefore = false;
    while (!stop.IsSet()) {
        // A manager that may not write the key (not elevated, on the global key) still watches it.
        platform::SystemError opened = root.Open(keyPath_, winregistry::kWriteAccess, key);
        if (opened.failed()) opened = root.Open(keyPath_, platform::kKeyRead, key);
        if (!opened.failed()) {
            if (failedBefore) plog::Level(kInfo, "WatchRegistry opened registry key %s again", keyPath_);
            return true;
        }
        // Deleted meanwhile, or refused: the manager goes on with what it has and tries again.
        if (!failedBefore) {
            plog::Level(kError, "WatchRegistry can not open registry key %s: %v; trying again every %d ms", keyPath_,
                        SystemText(opened), reopenInterval_.count());
            failedBefore = true;
        }
        stop.Wait(reopenInterval_);
    }
    return false;
}

void RegistryWatchedKey::WatchRegistry(const platform::ManualResetEvent& stop) {
    // Declared before every key it is armed on: closing a key sets its armed event.
    platform::ManualResetEvent changed;
    bool waitingAnnounced = false;
    while (true) {
        // The key is opened afresh for every change, so that a key deleted and made again is
        // followed too; arming before the reload means no change after the reload is missed.
        platform::RegistryKey key;
        if (!OpenWatchedKey(stop, key)) break;
        changed.Reset();
        const platform::SystemError armed = key.NotifyChange(true, kWatchedChanges, &changed, true);
        if (armed.failed()) {
            plog::Level(kError, "WatchRegistry RegNotifyChangeKeyValue failed: %v", SystemText(armed));
            if (stop.Wait(reopenInterval_)) break;
            continue;
        }
        if (!waitingAnnounced) plog::Level(kVerb5, "WatchRegistry RegNotifyChangeKeyValue...");
        Reload();
        if (!waitingAnnounced) {
            plog::Level(kVerb5, "WatchRegistry wait changes...");
            waitingAnnounced = true;
        }
        const auto woken = platform::WaitForAny({&stop, &changed});
        if (!woken || *woken == 0) {
            if (!woken) plog::Level(kError, "WatchRegistry wait failed: %v", SystemText(woken.error()));
            plog::Level(kVerb5, "WatchRegistry stop wait");
            static_cast<void>(key.Close());  // nothing to do about a failed close
            break;
        }
        plog::Level(kVerb5, "Registry Got change");
    }
    plog::Level(kVerb5, "WatchRegistry RegNotifyChangeKeyValue stopped");
}

}  // namespace vdm::parameters
