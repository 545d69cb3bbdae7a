/*
 * Routes the manager's messages to the main logger, which Init must create first: until then
 * GetSeverity finds no logger and answers 0.
 */
#include "tools/plog/log.h"

#include <cstdio>
#include <cstdlib>

#include "tools/plog/console_log.h"

namespace vdm::plog {

void Init(int threshold) { log::InitMainLogger(threshold, StandardErrorAppender()); }

int GetSeverity() noexcept {
    const log::Logger* logger = log::GetLogger(log::kMainLogger);
    return logger ? logger->MaxSeverity() : 0;
}

void Log(int severity, std::string_view utf8Text) noexcept {
    if (severity == kNeverWritten) return;
    try {
        LOG(severity) << utf8Text;
    } catch (...) {
        // No memory for a long text: the line is lost.
    }
}

void ExitAfterFatal() noexcept {
    // _Exit does not flush stdio buffers, so pending output is pushed out first.
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace vdm::plog
