/*
 * Keeps the host's callback and severity limit in two atomics, so threads can log without a lock
 * while the host changes either.
 */
#include "reference/engine/engine_log.h"

#include <atomic>
#include <string>

namespace vdm::refengine {
namespace {

std::atomic<TolvixLogCallback> g_callback{nullptr};
// INFO until the host says otherwise.
std::atomic<int32_t> g_maxSeverity{static_cast<int32_t>(LogSeverity::info)};

}  // namespace

void SetLogCallback(TolvixLogCallback callback) noexcept { g_callback.store(callback, std::memory_order_release); }

void SetLogMaxSeverity(int32_t maxSeverity) noexcept { g_maxSeverity.store(maxSeverity, std::memory_order_relaxed); }

bool LogEnabled(LogSeverity severity) noexcept {
    return g_callback.load(std::memory_order_acquire) != nullptr &&
           static_cast<int32_t>(severity) <= g_maxSeverity.load(std::memory_order_relaxed);
}

void Log(LogSeverity severity, std::string_view text) {
    // Loads the pointer once and tests that copy, so a callback cleared meanwhile is not called as
    // null.
    const TolvixLogCallback callback = g_callback.load(std::memory_order_acquire);
    if (callback == nullptr || static_cast<int32_t>(severity) > g_maxSeverity.load(std::memory_order_relaxed)) {
        return;
    }
    // A string_view need not end in a zero byte, which the callback's C string requires. The copy
    // lives only until the callback returns.
    const std::string message(text);
    callback(static_cast<int32_t>(severity), message.c_str());
}

}  // namespace vdm::refengine
