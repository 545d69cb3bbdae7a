/*
 * Loads the engine library at run time and plays the part of a sound card for it. RunEngineHost
 * binds the exported functions, creates one instance, sends it the optional account and name
 * requests, starts the update thread and web server, and then feeds a chunk every 10 ms until an
 * interrupt raises the StopSignal. Engine log messages arrive through a callback and go to
 * standard error. Shutdown follows a fixed order, and the result is 1 when loading, binding,
 * creation or the web server fails.
 */
#include "reference/engine/host/engine_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "platform/core/dynamic_library.h"
#include "platform/core/environment.h"
#include "platform/core/interrupt.h"
#include "platform/core/process.h"
#include "reference/engine/host/test_signal.h"
#include "service/contracts/engine_api.h"

namespace vdm::refengine::host {
namespace {

using namespace std::chrono_literals;

// Change this together with kChunkPeriod: 480 frames every 10 ms is real time at 48 kHz. The
// engine is also told this size when the instance is created.
constexpr uint32_t kChunkFrames = 480;
constexpr auto kChunkPeriod = 10ms;
constexpr int32_t kStopTimeoutMs = 1000;

// The functions the host calls, looked up by their exported names.
struct Engine {
    // The member names double as symbol names, because BindAll turns them into strings; renaming a
    // member changes what is looked up.
    TolvixFn_SetLoggerCallback SetLoggerCallback = nullptr;
    TolvixFn_SetLogSeverity SetLogSeverity = nullptr;
    TolvixFn_GetSampleRate GetSampleRate = nullptr;
    TolvixFn_GetChannelCount GetChannelCount = nullptr;
    TolvixFn_InitProcess3 InitProcess3 = nullptr;
    TolvixFn_ExitProcess ExitProcess = nullptr;
    TolvixFn_StartUpdateThread StartUpdateThread = nullptr;
    TolvixFn_StopUpdateThread StopUpdateThread = nullptr;
    TolvixFn_WaitUpdateThreadReady WaitUpdateThreadReady = nullptr;
    TolvixFn_GetBufferIn GetBufferIn = nullptr;
    TolvixFn_GetBufferOut GetBufferOut = nullptr;
    TolvixFn_ProcessAudio ProcessAudio = nullptr;
    TolvixFn_NewClient NewClient = nullptr;
    TolvixFn_DeleteClient DeleteClient = nullptr;
    TolvixFn_ProcessJson ProcessJson = nullptr;
    TolvixFn_FreeJsonAnswer FreeJsonAnswer = nullptr;
    TolvixFn_Webserver Webserver = nullptr;
    TolvixFn_Webserver_Stop Webserver_Stop = nullptr;
    TolvixFn_Webserver_Status Webserver_Status = nullptr;
};

// Looks up the prefixed name and casts it to the member's type. Nothing checks the signature, so
// the Tolvix types must match the library. A name that is not found is added to `missing`, giving
// a list such as "NewClient, ProcessJson".
template <class Fn>
bool Bind(platform::LibraryHandle library, const char* baseName, Fn& function, std::string& missing) {
    function = reinterpret_cast<Fn>(platform::LibrarySymbol(library, (std::string("quorvane_") + baseName).c_str()));
    if (function == nullptr) {
        missing += missing.empty() ? baseName : std::string(", ") + baseName;
    }
    return function != nullptr;
}

// Goes through the whole list even after a failure, so that one error message can name all the
// missing functions.
bool BindAll(platform::LibraryHandle library, Engine& engine, std::string& missing) {
#define VDM_HOST_BIND(name) Bind(library, #name, engine.name, missing)
    VDM_HOST_BIND(SetLoggerCallback);
    VDM_HOST_BIND(SetLogSeverity);
    VDM_HOST_BIND(GetSampleRate);
    VDM_HOST_BIND(GetChannelCount);
    VDM_HOST_BIND(InitProcess3);
    VDM_HOST_BIND(ExitProcess);
    VDM_HOST_BIND(StartUpdateThread);
    VDM_HOST_BIND(StopUpdateThread);
    VDM_HOST_BIND(WaitUpdateThreadReady);
    VDM_HOST_BIND(GetBufferIn);
    VDM_HOST_BIND(GetBufferOut);
    VDM_HOST_BIND(ProcessAudio);
    VDM_HOST_BIND(NewClient);
    VDM_HOST_BIND(DeleteClient);
    VDM_HOST_BIND(ProcessJson);
    VDM_HOST_BIND(FreeJsonAnswer);
    VDM_HOST_BIND(Webserver);
    VDM_HOST_BIND(Webserver_Stop);
    VDM_HOST_BIND(Webserver_Status);
#undef VDM_HOST_BIND
    return missing.empty();
}

const char* SeverityName(int32_t severity) {
    switch (severity) {
        case 1: return "FATAL";
        case 2: return "ERROR";
        case 3: return "WARN";
        case 4: return "INFO";
        case 5: return "VERB";
        default: return "DEBUG";
    }
}

// Global because the callback is a plain function without a context argument. It keeps lines from
// different engine threads from mixing.
std::mutex logMutex;

void TOLVIX_CALL LogToStandardError(int32_t severity, const char* message) {
    const std::lock_guard lock(logMutex);
    std::cerr << "engine " << SeverityName(severity) << ": " << (message != nullptr ? message : "") << std::endl;
}

// Interrupts (Ctrl+C, SIGTERM) end the audio loop.
class StopSignal {
public:
    // The flag stays set, so an interrupt that arrives while a chunk is being processed is seen by
    // the next wait.
    void Raise() {
        const std::lock_guard lock(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    // Waits until `until`; true when raised.
    bool WaitUntil(std::chrono::steady_clock::time_point until) {
        // Serves as both the loop's timer and its exit: false at the deadline, true as soon as the
        // flag is raised. A deadline already past returns at once with the flag's current state.
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, until, [this] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

// Sends one request through a short-lived client and returns an empty string on success, otherwise
// the engine's answer or "no answer". The status starts at -1 so that an engine that leaves it
// unwritten counts as failed. The answer is copied before it goes back to the engine, which owns
// its memory.
std::string Ask(const Engine& engine, TolvixInstance* instance, const std::string& request) {
    TolvixClient* client = engine.NewClient(instance);
    int32_t status = -1;
    char* answer = engine.ProcessJson(client, request.c_str(), &status);
    std::string text = answer != nullptr ? answer : "";
    engine.FreeJsonAnswer(answer);
    engine.DeleteClient(client);
    return status == 0 ? std::string() : (text.empty() ? std::string("no answer") : text);
}

}  // namespace

int RunEngineHost(const HostOptions& options, std::ostream& out, std::ostream& err) {
    // Without an option the library is expected beside the executable, not in the working
    // directory. A given path is read as UTF-8, which matters on Windows, where narrow paths
    // otherwise use the system's code page.
    const std::filesystem::path library =
        options.library.empty()
            ? platform::ExecutablePath().parent_path() /
                  ("tolvix.quorvane.cl" + std::string(platform::kDynamicLibrarySuffix))
            : std::filesystem::path(std::u8string(options.library.begin(), options.library.end()));
    const auto loaded = platform::LoadDynamicLibrary(library);
    if (!loaded) {
        err << "can not load the engine " << library.string() << ": " << loaded.error() << "\n";
        return 1;
    }
    Engine engine;
    // Nothing may be called through `engine` before this succeeds, since unbound members are null.
    if (std::string missing; !BindAll(*loaded, engine, missing)) {
        err << "the engine " << library.string() << " lacks " << missing << "\n";
        return 1;
    }
    // Set before the instance exists, so that messages from its creation are already shown.
    engine.SetLoggerCallback(&LogToStandardError);
    engine.SetLogSeverity(options.logSeverity);
    if (engine.GetChannelCount() != 1) {
        err << "this host feeds one channel; the engine has " << engine.GetChannelCount() << "\n";
        return 1;
    }

    TolvixInstance* instance = engine.InitProcess3(options.folder.c_str(), nullptr, kChunkFrames);
    if (instance == nullptr) {
        err << "the engine did not create an instance in " << options.folder << "\n";
        return 1;
    }
    // An empty variable counts as unset. A refusal here, or of the name below, is only reported:
    // the host goes on and its result stays 0.
    if (const auto password = platform::GetEnv("VDM_ENGINE_PASSWORD"); password && !password->empty()) {
        const nlohmann::json setup{{"_auth",
                                    {{"init",
                                      {{"setup_account", {{"user", "admin"}, {"secret_clear", *password}}},
                                       {"setup_is_admin", true},
                                       {"unlogged_access", "v"}}}}}};
        if (const std::string refused = Ask(engine, instance, setup.dump()); !refused.empty()) {
            err << "the account set-up was refused: " << refused << "\n";
        }
    }
    if (!options.name.empty()) {
        if (const std::string refused = Ask(engine, instance, nlohmann::json{{"set", {{"processorname", options.name}}}}.dump());
            !refused.empty()) {
            err << "the processor name was refused: " << refused << "\n";
        }
    }
    // There must be no early return from here to the join, because destroying a joinable
    // std::thread terminates the program. A later failure therefore sets `result` and falls
    // through to the shutdown.
    std::thread update([&] { engine.StartUpdateThread(instance, 0); });
    engine.WaitUpdateThreadReady(instance, 5000);

    int result = 0;
    const TolvixWebserverId server = engine.Webserver(options.httpPort, options.httpsPort, instance);
    const uint32_t status = engine.Webserver_Status(server);
    const bool http = (status & TOLVIX_WEBSERVER_HTTP_RUNNING) != 0;
    const bool https = (status & TOLVIX_WEBSERVER_HTTPS_RUNNING) != 0;
    // One running protocol is enough to go on; the loop below prints an address only for those
    // that run.
    if (!http && !https) {
        err << "the web server did not start (see the engine's log)\n";
        result = 1;
    } else {
        const auto url = [](const char* scheme, uint32_t port) {
            return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/";
        };
        for (const auto& [runs, scheme, port] :
             {std::tuple{http, "http", options.httpPort}, std::tuple{https, "https", options.httpsPort}}) {
            if (runs) {
                // With `printUrl` the line is the bare address, for a program to read, and
                // std::endl flushes it at once even into a pipe.
                out << (options.printUrl ? "" : "listening on ") << url(scheme, port) << std::endl;
            }
        }
        if (!options.printUrl) {
            out << "feeding " << (options.silence ? "silence" : "the test tone") << "; Ctrl+C ends" << std::endl;
        }

        StopSignal stop;
        // The handler refers to the local `stop`, so it has to be removed before this block ends.
        platform::InstallInterruptHandler([&stop] {
            stop.Raise();
            return true;
        });
        // Real time: a chunk every 10 ms on an absolute schedule, as a sound card would ask.
        TestSignal signal(static_cast<float>(engine.GetSampleRate()));
        float* in = engine.GetBufferIn(instance);
        float* output = engine.GetBufferOut(instance);
        // The first deadline is now, so the first chunk goes out without a wait.
        auto next = std::chrono::steady_clock::now();
        while (!stop.WaitUntil(next)) {
            if (options.silence) {
                std::fill_n(in, kChunkFrames, 0.0f);
            } else {
                signal.Fill(std::span<float>(in, kChunkFrames));
            }
            engine.ProcessAudio(instance, in, output);
            // Advances the deadline itself rather than the current time, so processing time does
            // not add up: a chunk that takes 3 ms is followed by a 7 ms wait. A stall of 200 ms is
            // made up with about 20 chunks in a row.
            next += kChunkPeriod;
            // After a stall (a suspended machine), start again from now rather than catch up.
            if (next < std::chrono::steady_clock::now() - 1s) {
                next = std::chrono::steady_clock::now();
            }
        }
        platform::RemoveInterruptHandler();
        if (!options.printUrl) {
            out << "stopping" << std::endl;
        }
    }
    // Also runs when the web server did not start. The server stops first, then the update thread
    // is told to end and joined, and only then is the instance destroyed, because both were
    // started with it.
    engine.Webserver_Stop(server, kStopTimeoutMs);
    engine.StopUpdateThread(instance);
    update.join();
    engine.ExitProcess(instance);
    return result;
}

}  // namespace vdm::refengine::host
