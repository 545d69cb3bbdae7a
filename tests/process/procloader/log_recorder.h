// A log that keeps its lines, for the catalogue's and the log bridge's tests. Any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "process/procloader/log_bridge.h"

namespace vdm::test {

struct LogLine {
    std::int32_t severity;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

class LogRecorder {
public:
    procloader::LogFunction Function() {
        return [this](std::int32_t severity, std::string_view text) {
            std::lock_guard lock(mutex_);
            lines_.push_back({severity, std::string(text)});
        };
    }
    std::vector<LogLine> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines starting with `start`.
    std::vector<LogLine> LinesStartingWith(std::string_view start) const {
        std::vector<LogLine> found;
        for (const LogLine& line : Lines()) {
            if (line.text.starts_with(start)) found.push_back(line);
        }
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

}  // namespace vdm::test
