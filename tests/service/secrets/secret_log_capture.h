// The main logger, for a test, writing into a list of (severity, message) lines.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/plog/core/appender.h"
#include "tools/plog/core/logger.h"

namespace vdm::test {

using LogLine = std::pair<log::Severity, std::string>;

// The object is itself the logger's appender, hence not copyable. Use one at a time: constructing
// another resets the logger.
class CapturedMainLog final : public log::IAppender {
public:
    explicit CapturedMainLog(log::Severity maxSeverity = log::Severity::debug) {
        log::ResetLoggersForTesting();
        log::InitMainLogger(static_cast<int>(maxSeverity), *this);
    }
    // Runs before the members are destroyed, so the logger lets go while they still exist.
    ~CapturedMainLog() override { log::ResetLoggersForTesting(); }
    CapturedMainLog(const CapturedMainLog&) = delete;
    CapturedMainLog& operator=(const CapturedMainLog&) = delete;

    void Write(const log::Record& record) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(static_cast<log::Severity>(record.Severity()), std::string(record.Message()));
    }
    // Returns a copy made under the lock, so later writes cannot disturb the caller.
    std::vector<LogLine> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

}  // namespace vdm::test
