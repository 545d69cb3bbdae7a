#include "tools/plog/core/logger.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

namespace vdm::log {

namespace {

// Loggers live in static storage for the whole process. Readers (every logging statement, on any
// thread) only load the published pointer; creation and reset happen under the set-up lock.
struct LoggerSlots {
    std::array<std::optional<Logger>, kLoggerCount> storage;
    std::array<std::atomic<Logger*>, kLoggerCount> published{};
    std::mutex setup;

    // Static teardown at exit: unpublish first so that a late statement finds no logger.
    ~LoggerSlots() {
        for (auto& pointer : published) pointer.store(nullptr, std::memory_order_release);
    }
};

LoggerSlots gSlots;

bool ValidInstance(int instance) noexcept { return instance >= 0 && instance < kLoggerCount; }

}  // namespace

void Logger::Write(const Record& record) {
    if (Passes(record.Severity())) WriteToAppenders(record);
}

void Logger::WriteToAppenders(const Record& record) {
    for (IAppender* appender : appenders_) appender->Write(record);
}

Logger* GetLogger(int instance) noexcept {
    if (!ValidInstance(instance)) return nullptr;
    return gSlots.published[static_cast<std::size_t>(instance)].load(std::memory_order_acquire);
}

Logger& InitLogger(int instance, int maxSeverity, IAppender& appender) {
    const auto slot = static_cast<std::size_t>(ValidInstance(instance) ? instance : kMainLogger);
    std::lock_guard lock(gSlots.setup);
    Logger* logger = gSlots.published[slot].load(std::memory_order_relaxed);
    if (!logger) {
        logger = &gSlots.storage[slot].emplace(maxSeverity);
        // Published only once its appender is attached, so no statement sees a logger without one.
        logger->AddAppender(appender);
        gSlots.published[slot].store(logger, std::memory_order_release);
        return *logger;
    }
    logger->AddAppender(appender);
    return *logger;
}

void ResetLoggersForTesting() {
    std::lock_guard lock(gSlots.setup);
    for (std::size_t slot = 0; slot < gSlots.storage.size(); ++slot) {
        gSlots.published[slot].store(nullptr, std::memory_order_release);
        gSlots.storage[slot].reset();
    }
}

void MessageBuffer::Append(std::string_view text) {
    if (spill_.empty()) {
        if (text.size() <= kInline - size_) {
            if (!text.empty()) std::memcpy(inline_.data() + size_, text.data(), text.size());
            size_ += text.size();
            return;
        }
        spill_.reserve(size_ + text.size());
        spill_.assign(inline_.data(), size_);
    }
    spill_.append(text);
}

RecordBuilder& RecordBuilder::operator<<(const void* pointer) {
    std::array<char, 2 + 2 * sizeof(std::uintptr_t)> text{'0', 'x'};
    auto [end, ec] = std::to_chars(text.data() + 2, text.data() + text.size(),
                                   reinterpret_cast<std::uintptr_t>(pointer), 16);
    if (ec != std::errc{}) end = text.data() + 2;
    return *this << std::string_view(text.data(), static_cast<std::size_t>(end - text.data()));
}

RecordBuilder::~RecordBuilder() {
    // A logging statement never ends the program: a failing appender loses the record.
    try {
        const Record record(severity_, function_, line_, object_, message_.View());
        logger_.Write(record);
    } catch (...) {
    }
}

}  // namespace vdm::log
