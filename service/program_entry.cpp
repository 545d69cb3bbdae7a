/*
 * Turns one command line into an exit code: options are read left to right into a verbosity, an
 * event log flag, device options and a service operation. Device commands, version and help act
 * the moment they are read and return, so later options are not looked at. A service operation is
 * only noted and runs once the whole line has been read; with none noted, processing mode runs.
 * Exceptions derived from std::exception end here as exit code 1.
 */
#include "service/program_entry.h"

#include <exception>
#include <optional>
#include <string>

#include "platform/core/console.h"
#include "platform/core/process.h"
#include "platform/core/thread.h"
#include "service/log/color_console_appender.h"
#include "service/log/event_log_appender.h"
#include "service/processing_mode.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {
namespace {

constexpr int kInitialVerbosity = 4;  // INFO

// Option G is accepted by the parser tables but has no line here. A new option needs its letter in
// kShortOptions, its entry in kLongOptions, a line here if users are to see it, and a case in
// RunCommandLine or ServiceOperationFor.
constexpr std::string_view kHelpLines =
    "  -h,--help                   : print this help\n"
    "  -V,--version                : get version\n"
    "  -v,--verbose                : be more verbose\n"
    "  -e,--event-log              : log to Windows'event log\n"
    "  -D,--install-driver         : install driver\n"
    "  -a,--add-device             : add device\n"
    "  -r,--remove-device=ID       : remove device (use 'all' to remove all)\n"
    "  -b,--reboot-info            : if reboot is needed, returns 2 instead of asking user\n"
    "  -I,--install-service        : installs the service\n"
    "  -U,--uninstall-service      : uninstalls the service\n"
    "  -S,--start-service          : starts the service\n"
    "  -R,--restart-service        : restarts the service\n"
    "  -K,--stop-service           : stops the service\n"
    "  -P,--set-service-parameters : set the service parameters\n";

// Both appenders live for the rest of the process: loggers keep pointers to them, and the service
// host enters the program a second time.
struct EntryAppenders {
    log::ColorConsoleAppender console;
    log::EventLogAppender eventLog{log::kEventSourceName};
};

// Built on the first call and handed out again afterwards, so a second entry gets the same two
// objects that loggers may still point to.
EntryAppenders& Appenders() {
    static EntryAppenders appenders;
    return appenders;
}

// The empty result is how the caller tells an unknown letter from a service option.
std::optional<ServiceOperation> ServiceOperationFor(char option) {
    switch (option) {
        case 'I': return ServiceOperation::install;
        case 'U': return ServiceOperation::uninstall;
        case 'S': return ServiceOperation::start;
        case 'R': return ServiceOperation::restart;
        case 'K': return ServiceOperation::stop;
        case 'P': return ServiceOperation::setParameters;
        case 'G': return ServiceOperation::runAsService;
        default: return std::nullopt;
    }
}

// An error can arrive before a main logger is set up, for instance while options are being parsed;
// its text then goes to stderr.
int ReportEscapedError(const char* what) {
    if (log::GetLogger(log::kMainLogger) != nullptr) {
        LOG_FATAL << what;
    } else {
        platform::WriteStderr(std::string(what) + "\n");
    }
    return 1;
}

int RunCommandLine(std::span<const std::string> arguments, std::string_view engineLibraryFile,
                   const ToolCommands& commands, EntryAppenders& appenders) {
    const std::string_view programName = arguments.empty() ? std::string_view() : arguments.front();
    int verbosity = kInitialVerbosity;
    bool eventLog = false;
    DeviceCommandOptions deviceOptions;
    ServiceOperation operation = ServiceOperation::none;

    OptionParser parser(arguments, kShortOptions, kLongOptions, platform::ProcessProgramName());
    // Order matters, as each command sees only what came before it: "-v -v -D" installs with
    // verbosity 4 + 2 = 6, while "-D -v" installs with 4 and leaves the -v unread. In the same way
    // -b must come before -D, -a or -r.
    while (const std::optional<ParsedOption> parsed = parser.Next()) {
        switch (parsed->option) {
            case 'D':
                log::InitMainLogger(verbosity, appenders.console);
                return commands.installDriver(deviceOptions);
            case 'a':
                log::InitMainLogger(verbosity, appenders.console);
                return commands.addDevice(deviceOptions);
            case 'r':
                if (!parsed->argument) {
                    platform::WriteStderr("--remove-device needs a device id or 'all'\n");
                    return 1;
                }
                log::InitMainLogger(verbosity, appenders.console);
                return commands.removeDevice(*parsed->argument, deviceOptions);
            case 'V':
                platform::WriteStdout(kVersionText);
                return 0;
            case 'h':
                platform::WriteStdout(HelpText(programName));
                return 0;
            case 'v':
                ++verbosity;
                break;
            case 'e':
                eventLog = true;
                break;
            case 'b':
                deviceOptions.promptForReboot = false;
                break;
            default:
                // This break leaves the switch, not the loop, so reading goes on. With several
                // service options the last one wins: "-I -S" only starts the service.
                if (const std::optional<ServiceOperation> selected = ServiceOperationFor(parsed->option)) {
                    operation = *selected;
                    break;
                }
                platform::WriteStderr(std::string("Invalid command line parameter ") + parsed->option + "\n");
                platform::WriteStderr(HelpText(programName));
                return 1;
        }
    }

    if (operation != ServiceOperation::none) {
        // No logger is set up on this path; the command is handed the verbosity and the event log
        // choice instead.
        return commands.serviceOperation(operation, verbosity, eventLog);
    }
    // The conditional operator needs one type for both sides, so one appender is cast to the
    // shared interface and the other follows; the result is a reference, not a copy.
    return RunProcessingMode(verbosity, eventLog ? static_cast<log::IAppender&>(appenders.eventLog) : appenders.console,
                             engineLibraryFile);
}

}  // namespace

std::string HelpText(std::string_view programName) {
    std::string text = "Usage: ";
    text.append(programName).append(" [options]\n").append(kHelpLines);
    return text;
}

int ProgramEntry(std::span<const std::string> arguments, std::string_view engineLibraryFile,
                 const ToolCommands& commands) {
    EntryAppenders& appenders = Appenders();
    platform::SetCurrentThreadName(kMainThreadName);
    try {
        return RunCommandLine(arguments, engineLibraryFile, commands, appenders);
    } catch (const std::exception& error) {
        // Errors raised while processing (a key or folder that cannot be opened, a failed wait)
        // end the process like any other failure.
        return ReportEscapedError(error.what());
    }
}

}  // namespace vdm::service
