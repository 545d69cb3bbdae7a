// vdm_test_child: a small program the tests run to see how real processes behave. It carries out
// its arguments as a sequence of operations:
//   out TEXT | err TEXT      write TEXT to standard output / standard error
//   spam BYTES               write BYTES 'e's to standard error, then BYTES 'o's to standard output
//   env NAME                 print "NAME=value" or "NAME unset" (and a newline)
//   args ARG...              print every remaining argument on a line of its own, then stop
//   cwd                      print the current folder (UTF-8) and a newline
//   sleep MS                 sleep
//   exit CODE                end with CODE at once (the default end is 0)
//   signal NUMBER            POSIX: raise the signal with its default action
//   console ATTR TEXT        write TEXT through StderrConsole with ATTR ("-" for none) and print
//                            "console=<0|1> saved=<attribute>" to standard output
//   codepage                 Windows: print the ANSI code page
//   interrupt MODE           install an interrupt handler returning true (MODE "handled") or
//                            false ("unhandled"), or install and remove it ("removed"); interrupt
//                            the process; print "handler=<other-thread|same-thread|none>" and
//                            "survived" when the process lives on
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/console.h"
#include "platform/core/environment.h"
#include "platform/core/event.h"
#include "platform/core/interrupt.h"
#include "platform/core/program_arguments.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace {

void Write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Sends the process the interrupt a user would; false when this system cannot.
bool InterruptSelf() {
#ifdef _WIN32
    return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
#else
    return raise(SIGINT) == 0;
#endif
}

int Interrupt(const std::string& mode) {
    vdm::platform::ManualResetEvent ran;
    // The handler reports itself: after an unhandled interrupt the process may end at any moment.
    vdm::platform::InstallInterruptHandler([&ran, mainThread = std::this_thread::get_id(), handled = mode == "handled"] {
        Write(stdout, mainThread == std::this_thread::get_id() ? "handler=same-thread\n" : "handler=other-thread\n");
        ran.Set();
        return handled;
    });
    if (mode == "removed") vdm::platform::RemoveInterruptHandler();
    if (!InterruptSelf()) {
        Write(stdout, "interrupt not delivered\n");
        return 3;
    }
    // An interrupt nobody handled ends the process while this waits.
    if (!ran.Wait(std::chrono::seconds(10))) Write(stdout, "handler=none\n");
    if (mode != "handled") std::this_thread::sleep_for(std::chrono::seconds(10));
    vdm::platform::RemoveInterruptHandler();
    Write(stdout, "survived\n");
    return 0;
}

int Run(const std::vector<std::string>& arguments) {
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& operation = arguments[index];
        const bool hasOperand = index + 1 < arguments.size();
        const std::string operand = hasOperand ? arguments[index + 1] : std::string();
        if (operation == "args") {
            for (std::size_t rest = index + 1; rest < arguments.size(); ++rest) Write(stdout, arguments[rest] + "\n");
            return 0;
        }
        if (operation == "cwd") {
            const std::u8string folder = std::filesystem::current_path().u8string();
            Write(stdout, std::string(folder.begin(), folder.end()) + "\n");
            continue;
        }
        if (operation == "codepage") {
#ifdef _WIN32
            Write(stdout, std::to_string(GetACP()) + "\n");
#endif
            continue;
        }
        if (!hasOperand) {
            Write(stderr, "vdm_test_child: '" + operation + "' needs an operand\n");
            return 2;
        }
        ++index;
        if (operation == "out") {
            Write(stdout, operand);
        } else if (operation == "err") {
            Write(stderr, operand);
        } else if (operation == "spam") {
            const std::size_t bytes = std::stoul(operand);
            Write(stderr, std::string(bytes, 'e'));
            Write(stdout, std::string(bytes, 'o'));
        } else if (operation == "env") {
            const auto value = vdm::platform::GetEnv(operand);
            Write(stdout, value ? operand + "=" + *value + "\n" : operand + " unset\n");
        } else if (operation == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(operand)));
        } else if (operation == "exit") {
            return std::stoi(operand);
        } else if (operation == "signal") {
#ifndef _WIN32
            raise(std::stoi(operand));
#endif
        } else if (operation == "console") {
            if (index + 1 >= arguments.size()) return 2;
            const std::string& text = arguments[++index];
            std::optional<vdm::platform::TextAttribute> attribute;
            if (operand != "-") attribute = static_cast<vdm::platform::TextAttribute>(std::stoul(operand, nullptr, 0));
            vdm::platform::StderrConsole console;
            console.Write(text, attribute);
            Write(stdout, std::string("console=") + (console.IsConsole() ? "1" : "0") +
                              " saved=" + std::to_string(console.SavedAttribute()) + "\n");
        } else if (operation == "interrupt") {
            return Interrupt(operand);
        } else {
            Write(stderr, "vdm_test_child: unknown operation '" + operation + "'\n");
            return 2;
        }
    }
    return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return Run(vdm::platform::ProgramArguments(argc, argv)); }
#else
int main(int argc, char** argv) { return Run(vdm::platform::ProgramArguments(argc, argv)); }
#endif
