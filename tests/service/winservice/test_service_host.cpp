// vdm_test_service: vdm-service's program entry, command line and service operations, with a
// processing of its own that the tests steer and watch through the registry, in
// HKLM\SOFTWARE\VdmTests\ServiceHost:
//   "Runs"       (REG_DWORD, written) how many times the service's processing started
//   "Arguments"  (REG_SZ, written) the words it got, joined by "|"
//   "Stops"      (REG_DWORD, written) how many runs ended by the stop event
//   "Behaviour"  (REG_SZ, read) what a run does: "wait" (the default) waits for the stop event;
//                "return" returns at once; "crash" ends the process at once, as a crash would;
//                "crash-first" crashes on the first run only; "crash-after:MS" crashes after MS
//                milliseconds unless stopped first; "slow-stop:MS" takes MS milliseconds to end
//                after the stop event
// Installed, it registers its own executable as the processing service's command line.
#include <chrono>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/process.h"
#include "service/program_entry.h"
#include "service/winservice/service_command.h"
#include "service/winservice/win_service.h"
#include "tests/service/winservice/service_host_record.h"

namespace {

using namespace vdm;

int TestProcessing(std::span<const std::string> words, std::string_view /*engineLibraryFile*/) {
    test::ServiceHostRecord record;
    std::string joined;
    for (const std::string& word : words) joined += (joined.empty() ? "" : "|") + word;
    // The words before the count: a test that sees the run counted finds its words.
    record.SetText(test::kArgumentsValue, joined);
    const std::uint32_t run = record.Increment(test::kRunsValue);

    const std::string behaviour = record.Text(test::kBehaviourValue);
    if (behaviour == "return") return 0;
    if (behaviour == "crash" || (behaviour == "crash-first" && run == 1)) std::_Exit(3);
    std::chrono::milliseconds limit = std::chrono::hours(1);
    if (behaviour.starts_with("crash-after:")) limit = std::chrono::milliseconds(std::stoi(behaviour.substr(12)));
    if (!platform::StopEvent().Wait(limit)) std::_Exit(3);
    platform::StopEvent().Reset();
    if (behaviour.starts_with("slow-stop:")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(behaviour.substr(10))));
    }
    record.Increment(test::kStopsValue);
    return 0;
}

int Fails(const service::DeviceCommandOptions&) { return 1; }

}  // namespace

int main(int argc, char** argv) {
    platform::SetProcessProgramName(argc > 0 ? argv[0] : "");
    const std::vector<std::string> arguments(argv, argv + argc);
    const service::ToolCommands commands{
        .installDriver = Fails,
        .addDevice = Fails,
        .removeDevice = [](std::string_view, const service::DeviceCommandOptions&) { return 1; },
        .serviceOperation =
            [](service::ServiceOperation operation, int verbosity, bool eventLog) {
                service::CProcessWinService service(platform::StopEvent(), "", &TestProcessing);
                return service::RunServiceCommand(operation, verbosity, eventLog, service);
            },
    };
    return service::ProgramEntry(arguments, "", commands);
}
