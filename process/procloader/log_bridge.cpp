#include "process/procloader/log_bridge.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

namespace vdm::procloader {

namespace {

std::shared_mutex& LoggerLock() {
    static std::shared_mutex lock;
    return lock;
}

LogFunction& Logger() {
    static LogFunction logger;
    return logger;
}

}  // namespace

void SetProcessLogger(LogFunction logger) {
    LogFunction previous;
    {
        std::unique_lock lock(LoggerLock());
        previous = std::exchange(Logger(), std::move(logger));
    }
    // The old logger is destroyed outside the lock: its captures may take locks of their own.
}

void EngineLogCallback(std::int32_t severity, const char* utf8Message) {
    std::shared_lock lock(LoggerLock());
    const LogFunction& logger = Logger();
    if (!logger) return;
    // The library's buffer may be reused once the callback returns.
    const std::string text = utf8Message != nullptr ? std::string(utf8Message) : std::string();
    logger(severity, text);
}

}  // namespace vdm::procloader
