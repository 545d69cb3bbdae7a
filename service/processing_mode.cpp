#include "service/processing_mode.h"

#include <chrono>
#include <memory>
#include <string>

#include "platform/core/event.h"
#include "platform/core/interrupt.h"
#include "platform/core/process.h"
#include "service/engine/dyn_loader.h"
#include "service/errors.h"
#include "service/log/async_log.h"
#include "service/log/engine_log_bridge.h"
#include "service/processing.h"
#include "service/trace/trace.h"
#include "tools/plog/core/logger.h"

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
    // Once per process, before anything else is asked of the engine: its own messages go to the
    // service log, up to the main logger's maximum severity.
    engine.SetLoggerCallback()(&log::EngineLogCallback);
    const log::Logger* mainLogger = log::GetLogger(log::kMainLogger);
    engine.SetLogSeverity()(log::EngineLogSeverity(mainLogger ? mainLogger->MaxSeverity() : 0));

    trace::RegisterProvider();
    {
        CProcessing processing(engine);
        if (processing.Start()) {
            platform::InstallInterruptHandler(&OnConsoleInterrupt);
            processing.Run();
            processing.StopDeviceWatch();
        }
        trace::UnregisterProvider();
    }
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
