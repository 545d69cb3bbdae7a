#include "service/log/engine_log_bridge.h"

#include <string>
#include <string_view>

#include "tools/plog/core/logger.h"

namespace vdm::log {

namespace {

// The process-wide receiver of the engine's messages. Writes on the engine's calling thread, so
// the line carries that thread's name (an instance's device name, or nothing on engine threads).
class EngineLogSink {
public:
    void operator()(std::int32_t severity, const std::string& message) const {
        if (severity < 0 || severity > 9) return;  // outside what the engine may report here
        Logger* main = GetLogger(kMainLogger);
        if (!main || !main->Passes(severity)) return;
        const Record record(severity, "EngineLogCallback", 0, nullptr, message);
        main->WriteToAppenders(record);
    }
};

const EngineLogSink gEngineLogSink;

}  // namespace

extern "C" void EngineLogCallback(std::int32_t severity, const char* utf8Message) {
    // Nothing may unwind into the engine's C code.
    try {
        const std::string message = utf8Message ? std::string(utf8Message) : std::string();
        gEngineLogSink(severity, message);
    } catch (...) {
    }
}

std::int32_t EngineLogSeverity(int mainLoggerMaxSeverity) noexcept {
    return mainLoggerMaxSeverity >= 1 && mainLoggerMaxSeverity <= 10 ? mainLoggerMaxSeverity : 4;
}

}  // namespace vdm::log
