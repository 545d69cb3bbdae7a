/*
 * Runs one audio instance on its own thread. A pass builds an engine from the configuration, opens
 * the driver and exchanges audio chunks with it until a stop or a reload is requested: a reload
 * ends the pass, a stop ends the thread as well. While audio runs, a control task beside the loop
 * applies configuration changes to the live engine. The mutex guards the device name and covers
 * the loading of the configuration; the audio loop takes the name from a published copy instead.
 */
#include "service/instance/instance.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <span>

#include "platform/devices/control_file.h"
#include "platform/core/process.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "platform/core/thread.h"
#include "service/config/storage_root.h"
#include "service/errors.h"
#include "service/events.h"
#include "service/instance/setup_auth.h"
#include "service/naming/apply_device_name.h"
#include "service/trace/trace.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {
namespace {

constexpr std::int32_t kDriverSampleFormat = 5;  // 32-bit float, little-endian

// Pairs the start and stop events of a trace activity. It keeps its own copy of the name, so both
// events carry the same one even when the device is renamed in between. The class has no
// destructor of its own, so a path that has to record the end calls Stop.
class ScopedActivity {
public:
    ScopedActivity(const char* name, std::uint8_t level, std::uint64_t keyword, const trace::Activity* enclosing,
                   std::string_view instanceName)
        : activity_(name, level, keyword, enclosing), instanceName_(instanceName) {
        activity_.Start(instanceName_);
    }
    void Stop() {
        if (!stopped_) {
            activity_.Stop(instanceName_);
            stopped_ = true;
        }
    }
    const trace::Activity& Get() const noexcept { return activity_; }

private:
    trace::Activity activity_;
    std::string instanceName_;
    bool stopped_ = false;
};

}  // namespace

// The key name serves as device name until the first pass loads the configured one. The
// initialisers read members set before them, so the class must declare deviceConfig_ before
// keyName_, and keyName_ before deviceName_.
CInstance::CInstance(const tolvix::helper::CDynLoader& loader, std::string interfacePath,
                     std::shared_ptr<CConfigInstance> deviceConfig)
    : loader_(loader),
      interfacePath_(std::move(interfacePath)),
      deviceConfig_(std::move(deviceConfig)),
      keyName_(deviceConfig_->KeyName),
      deviceName_(keyName_) {
    loopName_.Publish(deviceName_);
}

// The thread works on this object's members, so it is told to stop and then joined before they are
// destroyed.
CInstance::~CInstance() {
    RequestStop();
    WaitForThreadEnd();
}

std::string CInstance::DeviceName() const {
    const std::lock_guard lock(mutex_);
    return deviceName_;
}

// Reads the published copy and does not take mutex_, unlike DeviceName.
std::string CInstance::InstanceName() const {
    LoopName::Copy copy;
    loopName_.Read(copy);
    return std::string(copy.View());
}

void CInstance::StartThread() {
    stopFlag_.store(false);
    reloadFlag_.store(false);
    if (thread_.Joinable()) {
        LoopName::Copy copy;
        loopName_.Read(copy);
        LOG_FATAL << "Thread already running for " << copy.View();
        return;
    }
    thread_ = platform::Thread([this] { ThreadMain(); });
}

void CInstance::WaitForThreadEnd() {
    if (thread_.Joinable()) {
        thread_.Join();
    }
}

// The flag changes under mutex_ so that the retry wait in EnsureDriverOpen cannot miss it between
// its test and its sleep. It is set before Cancel, so a transfer that fails through the cancelling
// finds the flag and the audio loop ends without reporting a driver failure.
void CInstance::RequestStop() {
    const std::lock_guard lock(mutex_);
    if (!stopFlag_.load()) {
        stopFlag_.store(true);
        driver_.Cancel();
        wakeup_.notify_all();
    }
}

// Ends the current pass but not the thread: RunThread starts the next pass, which clears the flag
// and loads the configuration anew. Requests made before that are merged into one.
void CInstance::RequestReload() {
    const std::lock_guard lock(mutex_);
    if (!reloadFlag_.load()) {
        reloadFlag_.store(true);
        wakeup_.notify_all();
        driver_.Cancel();
    }
}

// The qualified name is needed: inside the class a plain CheckRemoved would find this member and
// not the namespace's function.
bool CInstance::CheckRemoved() { return service::CheckRemoved(*this); }

// Exceptions from a pass end here, so that a failure stops this instance and does not travel on
// out of the thread's function.
void CInstance::ThreadMain() {
    try {
        RunThread();
    } catch (const std::exception& error) {
        LOG_FATAL << "Instance thread exception for " << DeviceName() << ": " << error.what()
                  << " - stopping this instance";
        stopFlag_.store(true);
    } catch (...) {
        LOG_FATAL << "Instance thread unknown exception for " << DeviceName() << " - stopping this instance";
        stopFlag_.store(true);
    }
}

void CInstance::RunThread() {
    chunkFrames_ = loader_.GetChunkSizeInFrames()();
    platform::SetCurrentThreadName(DeviceName());
    ScopedActivity threadActivity("WDM thread", trace::kLevelInformation, trace::kKeywordInstance, nullptr,
                                  DeviceName());
    // Four bytes per frame, so 480 frames would take 1920 bytes. The zeros matter: the audio loop
    // writes before its first read, so the first chunk sent to the driver is silence.
    driverBuffer_.assign(std::size_t{chunkFrames_} * 4, 0);
    while (!stopFlag_.load()) {
        RunPass(threadActivity.Get());
    }
    threadActivity.Stop();
    driverBuffer_.clear();
    driverBuffer_.shrink_to_fit();
}

// DeviceName takes mutex_, so this must not be called with the mutex held;
// HandleConfigurationChange, which holds it, writes its events with deviceName_ directly.
void CInstance::WriteEvent(const char* name, const trace::Activity* activity) const {
    if (trace::IsEnabled(trace::kLevelVerbose, 0)) {
        trace::WriteEvent(name, DeviceName(), activity);
    }
}

// Needs mutex_ held. The thread renamed is the calling one: the instance thread at the start of a
// pass, the control task after a change.
void CInstance::TakeConfiguredNameLocked() {
    deviceName_ = deviceConfig_->Name;
    loopName_.Publish(deviceName_);
    platform::SetCurrentThreadName(deviceName_);
    if (engine_) {
        engine_->SetDeviceName(deviceName_);
    }
}

// Two ports of 0 mean that no web server is wanted. A failed start is only logged; the audio runs
// without it.
void CInstance::StartWebServer() {
    const std::uint32_t httpPort = deviceConfig_->HttpPort;
    const std::uint32_t httpsPort = deviceConfig_->HttpsPort;
    if (httpPort == 0 && httpsPort == 0) {
        return;
    }
    if (!engine_->StartWebServer(httpPort, httpsPort)) {
        LOG_ERROR << "Failed to start Webserver for " << DeviceName();
    }
}

// One engine lifetime, from building to teardown. The engine object exists before the
// configuration is read, so that TakeConfiguredNameLocked can hand it the name.
void CInstance::RunPass(const trace::Activity& threadActivity) {
    ScopedActivity loopActivity("Loop", trace::kLevelVerbose, trace::kKeywordInstance, &threadActivity, DeviceName());
    // The key's own event, reset here: the values are read again below, after the arming.
    platform::ManualResetEvent& changeEvent = deviceConfig_->KeyChanged;
    if (!changeEvent.Reset()) {
        throw EventError("Cannot open reset event", platform::LastSystemError());
    }

    // The previous pass left this thread time-critical. The engine starts threads of its own while
    // it is built and when its web server starts, and on Linux they would inherit the real-time
    // policy: build at normal priority; EnsureDriverOpen raises it again for the audio loop.
    static_cast<void>(platform::SetCurrentThreadPriority(platform::ThreadPriority::normal));
    engine_ = std::make_unique<CProcessingInstance>(loader_, DeviceName());
    if (loader_.SetInstanceTracing() != nullptr) {
        loader_.SetInstanceTracing()(engine_->Parameters(), trace::ProviderHandle(), &loopActivity.Get().Id());
    }
    try {
        deviceConfig_->Key.WatchOnce(changeEvent);
    } catch (const RegistryError&) {
        // A key that can no longer be watched ends the whole instance, not just this pass. The
        // engine has no running instance yet, so dropping the object is enough.
        LOG_WARN << "Registry lost for " << DeviceName();
        WriteEvent("Registry lost", &loopActivity.Get());
        stopFlag_.store(true);
        engine_.reset();
        loopActivity.Stop();
        return;
    }

    // Cleared before the load: a reload requested earlier is answered by the values read next,
    // while one arriving later stays set and ends this pass at the first test in DriverLoop.
    reloadFlag_.store(false);
    {
        const std::lock_guard lock(mutex_);
        // The change flags are of no use here, since the new engine is set up from the full
        // configuration.
        static_cast<void>(deviceConfig_->Load());
        TakeConfiguredNameLocked();
    }

    LOG_WARN << "Creating process for " << DeviceName();
    ScopedActivity creating("Creating instance", trace::kLevelVerbose, trace::kKeywordInstance, &loopActivity.Get(),
                            DeviceName());
    // Named after the registry key and not the device name, so a rename keeps the same storage.
    const std::filesystem::path storageFolder = StorageRoot() / std::filesystem::path(std::u8string(keyName_.begin(), keyName_.end()));
    // Tested before Create, while the folder still shows what earlier runs left; SetupAuth needs
    // the answer afterwards.
    const bool firstSetup = !std::filesystem::exists(storageFolder / "auth.json");  // throws on a file-system error
    LOG_WARN << "Creating auth process for " << DeviceName();
    // A failure does not end the pass. The steps that need an instance are skipped and the audio
    // loop runs without the engine.
    if (!engine_->Create(storageFolder)) {
        WriteEvent("Creating instance failed", &loopActivity.Get());
    }
    creating.Stop();

    if (engine_->HasInstance()) {
        engineIn_ = loader_.GetBufferIn()(engine_->Instance());
        engineOut_ = loader_.GetBufferOut()(engine_->Instance());
        StartWebServer();
        ApplyDeviceName(interfacePath_, *engine_, DeviceName());
        SetupAuth(*engine_, deviceConfig_->EffectiveAdminPassword(), firstSetup);
    }

    DriverLoop(changeEvent, loopActivity.Get());

    // Teardown. The handle stays open until the next open or the end of the instance.
    WriteEvent("Closing driver", &loopActivity.Get());
    driver_.Cancel();
    WriteEvent("Closed driver", &loopActivity.Get());
    LOG_WARN << "Instance stopping for " << DeviceName();
    WriteEvent("Stopping instance", &loopActivity.Get());
    // Ended here and not left to the reset below, so that the trace events around it enclose the
    // actual stopping.
    if (engine_->HasInstance()) {
        engine_->Terminate();
    }
    // These buffers came from the instance just ended and must not be used any more.
    engineIn_ = nullptr;
    engineOut_ = nullptr;
    WriteEvent("Stopped instance", &loopActivity.Get());
    loopActivity.Stop();
    engine_.reset();
}

// Alternates between opening the driver and running the audio loop. When the audio loop returns,
// the conditions here decide whether the pass ends or the driver is opened again.
void CInstance::DriverLoop(platform::ManualResetEvent& changeEvent, const trace::Activity& loopActivity) {
    while (!stopFlag_.load() && !reloadFlag_.load()) {
        // The configuration changed while no audio loop ran: rebuild everything.
        if (changeEvent.IsSet()) {
            if (!changeEvent.Reset()) {
                throw EventError("Cannot open reset event", platform::LastSystemError());
            }
            reloadFlag_.store(true);
            break;
        }
        // A driver marked as closing is reopened even while its old handle is still open.
        if (!driver_.IsOpen() || driver_.IsClosing()) {
            if (!EnsureDriverOpen(loopActivity)) {
                // No delay is needed here, as EnsureDriverOpen has already waited before it
                // returned false.
                continue;
            }
        }
        AudioLoop(changeEvent, loopActivity);
    }
}

bool CInstance::EnsureDriverOpen(const trace::Activity& loopActivity) {
    ScopedActivity opening("Opening driver", trace::kLevelVerbose, trace::kKeywordInstance, &loopActivity, DeviceName());
    // The closing mark has to go along with the old handle: left set, it would end the next audio
    // loop before its first turn.
    driver_.Close();
    driver_.ClearClosing();
    auto file = platform::ControlFile::Open(interfacePath_ + "\\Control");
    if (!file) {
        LOG_INFO << "Failed to open audio driver for " << DeviceName();
        WriteEvent("Opening driver failed", &loopActivity);
        // After an earlier audio loop this thread is still time-critical, which waiting for a
        // retry does not call for.
        static_cast<void>(platform::SetCurrentThreadPriority(platform::ThreadPriority::aboveNormal));
        WriteEvent("Opening driver failed, waiting before retry", &loopActivity);
        {
            std::unique_lock lock(mutex_);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            // A stop or reload cuts the second short. The deadline is fixed beforehand, so a
            // wake-up without either flag does not lengthen the wait.
            wakeup_.wait_until(lock, until, [this] { return stopFlag_.load() || reloadFlag_.load(); });
        }
        opening.Stop();
        return false;
    }
    driver_.Attach(std::move(*file));
    driver_.WatchRemoval();
    opening.Stop();
    // Without the priority the audio still runs, so the failure is only logged.
    if (!platform::SetCurrentThreadPriority(platform::ThreadPriority::timeCritical)) {
        LOG_WARN << "Failed to get high priority for processing task for " << DeviceName();
    }
    return true;
}

// Each turn processes the chunk read in the turn before, writes the result and reads the next one.
// Turn 0 writes what the buffer already holds and reads chunk A; turn 1 processes A, writes its
// result and reads B. One buffer serves both directions, so without an engine the chunk just read
// is written back unchanged. The loop ends on a stop, a reload, or a closed or closing driver.
void CInstance::AudioLoop(platform::ManualResetEvent& changeEvent, const trace::Activity& loopActivity) {
    platform::ManualResetEvent loopStopped;
    // Started by this time-critical thread, yet at normal priority (platform::Thread): it starts
    // web servers, whose threads take its priority.
    platform::Thread control([&] { ControlTask(loopStopped, changeEvent, loopActivity); });
    // However the loop is left, the control task ends with it.
    struct EndControlTask {
        platform::ManualResetEvent& loopStopped;
        platform::Thread& control;
        bool done = false;
        void Finish() {
            // Set first, so that the destructor does not signal and join a second time when the
            // throw below leaves this function.
            done = true;
            const bool signalled = loopStopped.Set();
            control.Join();
            // Thrown only after the join, because the task uses locals of AudioLoop by reference.
            if (!signalled) {
                throw EventError("Cannot open set event", platform::LastSystemError());
            }
        }
        // Covers the ways out by exception. It runs before the event and the thread object are
        // destroyed, being declared after them, and drops a failed signal because a destructor
        // must not throw.
        ~EndControlTask() {
            if (!done) {
                static_cast<void>(loopStopped.Set());
                control.Join();
            }
        }
    } endControlTask{loopStopped, control};

    const std::span<std::uint8_t> chunk(driverBuffer_);
    const bool engineRuns = engine_->HasInstance();
    TolvixInstance* const instance = engine_->Instance();
    const auto processActivityHook = loader_.SetInstanceTracingProcessActivity();
    // True while the engine's input holds a chunk that has not been processed yet.
    bool pending = false;
    LoopName::Copy name;

    for (std::int64_t pass = 0;
         !stopFlag_.load() && !reloadFlag_.load() && driver_.IsOpen() && !driver_.IsClosing(); ++pass) {
        // Read again each turn so that a rename shows up in the traces. This avoids mutex_, which
        // the control task holds while it restarts the web server and which could stall the audio.
        loopName_.Read(name);
        trace::Activity audioLoop("Audio Loop", trace::kLevelVerbose, trace::kKeywordAudio, &loopActivity);
        audioLoop.Start(name.View(), pass);

        if (engineRuns && pending) {
            trace::Activity processing("Processing audio", trace::kLevelVerbose, trace::kKeywordAudio, &loopActivity);
            processing.Start(name.View(), pass);
            if (processActivityHook != nullptr) {
                processActivityHook(instance, &processing.Id());
            }
            float* const output = loader_.GetBufferOut()(instance);
            float* const input = loader_.GetBufferIn()(instance);
            loader_.ProcessAudio()(instance, input, output);
            processing.Stop(name.View(), pass);

            trace::Activity convertingOut("Converting audio out", trace::kLevelVerbose, trace::kKeywordAudio,
                                          &loopActivity);
            convertingOut.Start(name.View(), pass);
            loader_.AudioConvertTo()(engineOut_, chunk.data(), chunkFrames_, kDriverSampleFormat);
            convertingOut.Stop(name.View(), pass);
            // Cleared before the write: if that fails, the next turn sends the finished chunk
            // again without running the engine twice on the same input.
            pending = false;
        }

        {
            trace::Activity writing("Writing audio", trace::kLevelVerbose, trace::kKeywordAudio, &loopActivity);
            writing.Start(name.View(), pass);
            if (!driver_.Transfer(platform::TransferDirection::write, chunk)) {
                // The flags are tested first because a stop or reload cancels the driver, which
                // can itself make the transfer fail. Only then is a removed device considered, and
                // what remains is retried.
                if (reloadFlag_.load() || stopFlag_.load()) {
                    break;
                }
                if (CheckRemoved()) {
                    writing.Stop(name.View(), pass);
                    audioLoop.Stop(name.View(), pass);
                    break;
                }
                ALOG_INFO << "Failed to write audio to driver for " << name.View();
                writing.Stop(name.View(), pass);
                audioLoop.Stop(name.View(), pass);
                continue;  // the same chunk is written again next pass
            }
            writing.Stop(name.View(), pass);
        }

        {
            trace::Activity reading("Reading audio", trace::kLevelVerbose, trace::kKeywordAudio, &loopActivity);
            reading.Start(name.View(), pass);
            if (!driver_.Transfer(platform::TransferDirection::read, chunk)) {
                if (reloadFlag_.load() || stopFlag_.load()) {
                    break;
                }
                if (CheckRemoved()) {
                    reading.Stop(name.View(), pass);
                    audioLoop.Stop(name.View(), pass);
                    break;
                }
                ALOG_INFO << "Failed to read audio from driver for " << name.View();
                reading.Stop(name.View(), pass);
                audioLoop.Stop(name.View(), pass);
                // The buffer may still hold the chunk already written. With zeros the next turn
                // sends silence instead of repeating it, and pending is still false, so the engine
                // is not run either.
                std::fill(chunk.begin(), chunk.end(), std::uint8_t{0});
                continue;
            }
            reading.Stop(name.View(), pass);
        }

        if (engineRuns) {
            trace::Activity convertingIn("Converting audio in", trace::kLevelVerbose, trace::kKeywordAudio,
                                         &loopActivity);
            convertingIn.Start(name.View(), pass);
            // Must come before the next turn's output conversion, which overwrites the same chunk
            // buffer.
            loader_.AudioConvertFrom()(chunk.data(), engineIn_, chunkFrames_, kDriverSampleFormat);
            convertingIn.Stop(name.View(), pass);
            pending = true;
        }
        audioLoop.Stop(name.View(), pass);
    }
    // Called explicitly on the normal way out, since only here can a failed signal be thrown.
    endControlTask.Finish();
}

// Lives as long as one audio loop and applies configuration changes while it runs. Its exceptions
// end inside it and set the stop flag, which the audio loop sees at its next test.
void CInstance::ControlTask(platform::ManualResetEvent& loopStopped, platform::ManualResetEvent& changeEvent,
                            const trace::Activity& loopActivity) {
    platform::SetCurrentThreadName(DeviceName());
    try {
        ScopedActivity watch("registry watch", trace::kLevelVerbose, trace::kKeywordRegistry, &loopActivity,
                             DeviceName());
        while (!reloadFlag_.load() && !stopFlag_.load()) {
            // loopStopped stands first, so the end of the loop wins when both are set. The change
            // event then stays set, and DriverLoop finds it and rebuilds everything.
            platform::ManualResetEvent& fired = WaitForAnyEvent({loopStopped, changeEvent});
            if (&fired == &loopStopped) {
                // WaitForAnyEvent reset it; the loop's end must stay visible to nobody else.
                break;
            }
            const std::lock_guard lock(mutex_);
            // Tested again because a reload may have been requested while this task waited for the
            // mutex; the next pass then loads the whole configuration anyway.
            if (reloadFlag_.load()) {
                break;
            }
            HandleConfigurationChange(changeEvent, watch.Get());
            // HandleConfigurationChange sets the flag when the registry key is lost.
            if (stopFlag_.load()) {
                break;
            }
        }
        watch.Stop();
    } catch (const std::exception& error) {
        LOG_FATAL << "watchreg thread exception for " << DeviceName() << ": " << error.what()
                  << " - stopping this instance";
        stopFlag_.store(true);
    } catch (...) {
        LOG_FATAL << "watchreg thread unknown exception for " << DeviceName() << " - stopping this instance";
        stopFlag_.store(true);
    }
}

// With mutex_ held.
void CInstance::HandleConfigurationChange(platform::ManualResetEvent& changeEvent, const trace::Activity& watchActivity) {
    if (trace::IsEnabled(trace::kLevelVerbose, 0)) {
        trace::WriteEvent("Got registry change", deviceName_, &watchActivity);
    }
    // The watch is one-shot: armed again before the values are read, so that a value written
    // after the reading sets the event again instead of going unnoticed.
    try {
        deviceConfig_->Key.WatchOnce(changeEvent);
    } catch (const RegistryError&) {
        LOG_WARN << "Registry lost for " << deviceName_;
        stopFlag_.store(true);
        return;
    }
    // One load can report several changes: new ports together with a new name run both blocks
    // below, in this order.
    const ChangeFlags changes = deviceConfig_->Load();
    if (!engine_ || !engine_->HasInstance()) {
        return;
    }
    if (HasAny(changes, ChangeFlags::PortsChanged)) {
        if (trace::IsEnabled(trace::kLevelVerbose, 0)) {
            trace::WriteEvent("Registry change: Web change", deviceName_, &watchActivity);
        }
        // StartWebServer overwrites the stored id, so the old server has to be stopped while its
        // id is still known. With both ports now 0 it simply stays stopped.
        engine_->StopWebServer();
        const std::uint32_t httpPort = deviceConfig_->HttpPort;
        const std::uint32_t httpsPort = deviceConfig_->HttpsPort;
        if ((httpPort != 0 || httpsPort != 0) && !engine_->StartWebServer(httpPort, httpsPort)) {
            LOG_ERROR << "Failed to start Webserver for " << deviceName_;
        }
    }
    if (HasAny(changes, ChangeFlags::NameChanged)) {
        if (trace::IsEnabled(trace::kLevelVerbose, 0)) {
            trace::WriteEvent("Registry change: Name change", deviceName_, &watchActivity);
        }
        // Taken first, so that deviceName_ already holds the new name when it is applied to the
        // device.
        TakeConfiguredNameLocked();
        ApplyDeviceName(interfacePath_, *engine_, deviceName_);
    }
    if (HasAny(changes, ChangeFlags::AdminPasswordChanged)) {
        if (trace::IsEnabled(trace::kLevelVerbose, 0)) {
            trace::WriteEvent("Registry change: Password change", deviceName_, &watchActivity);
        }
        // Passes false because a first setup is dealt with in RunPass, right after the engine is
        // created.
        SetupAuth(*engine_, deviceConfig_->EffectiveAdminPassword(), false);
    }
}

}  // namespace vdm::service
