#include "service/processing_mode.h"

#include <chrono>
#include <memory>
#include <string>

#include "platform/event.h"
#include "platform/process.h"
#include "service/engine/dyn_loader.h"
#include "service/errors.h"
#include "service/log/async_log.h"
#include "service/log/logger.h"

namespace vdm::service {

int RunProcessingMode(int verbosity, log::IAppender& appender, std::string_view engineLibraryFile) {
    log::InitMainLogger(verbosity, appender);
    // Stopped and drained when processing mode returns, however it returns.
    const std::unique_ptr<log::LogRelay> relay = log::StartAsyncLogging(std::chrono::milliseconds(10));

    tolvix::helper::CDynLoader engine;
    if (!engine.Load(std::string(engineLibraryFile))) {
        LOG_FATAL << engineLibraryFile << " can not be loaded";
        return 1;
    }
    // The engine's log routing, the trace provider and the supervisor (which installs
    // OnConsoleInterrupt once it has started) arrive with the engine binding.
    return 0;
}

bool OnConsoleInterrupt() {
    LOG_VERB5 << "Interrupt Caught, leaving";
    if (!platform::StopEvent().Set()) {
        throw EventError("Cannot open set event", platform::LastSystemError());
    }
    return true;
}

}  // namespace vdm::service
