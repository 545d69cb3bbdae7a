// The service's worker for one virtual device: keeps an engine instance alive for it, moves its
// audio between the driver and the engine a chunk at a time, and follows changes of its
// configuration.
//
// Threads: the instance thread (engine building, driver loop, audio loop), the engine's update
// task, and the control task beside each audio loop (configuration changes). Only the instance
// thread runs at a raised priority, and only while the control file is open: it builds each
// engine instance at normal priority, and the other threads start at normal priority, so that
// neither they nor the threads the engine starts from them run in real time. The supervisor calls
// RequestStop / RequestReload from its own threads. The audio loop takes no lock: it reads the
// flags atomically and the name through LoopName.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/thread_start.h"
#include "service/config/config_instance.h"
#include "service/driver/check_removed.h"
#include "service/driver/driver.h"
#include "service/engine/dyn_loader.h"
#include "service/instance/loop_name.h"
#include "service/instance/processing_instance.h"

namespace vdm::trace {
class Activity;
}

namespace vdm::service {

class CInstance : private IRemovalCheckSubject {
public:
    CInstance(const tolvix::helper::CDynLoader& loader, std::string interfacePath,
              std::shared_ptr<CConfigInstance> deviceConfig);
    // RequestStop, then waits for the instance thread.
    ~CInstance() override;
    CInstance(const CInstance&) = delete;
    CInstance& operator=(const CInstance&) = delete;

    // Starts the instance thread; again after WaitForThreadEnd.
    void StartThread();
    // After RequestStop: waits for the instance thread's end (its engine is gone by then).
    void WaitForThreadEnd();
    // Ends the instance: pending transfers end at once.
    void RequestStop();
    // Rebuilds the engine instance (global parameters changed).
    void RequestReload();
    // After a failed transfer: true when the audio loop must end.
    bool CheckRemoved();

    const std::string& InterfacePath() const noexcept { return interfacePath_; }
    const std::string& KeyName() const noexcept { return keyName_; }
    std::string DeviceName() const;
    bool IsStopRequested() const noexcept { return stopFlag_.load(std::memory_order_acquire); }

private:
    // IRemovalCheckSubject
    CDriver& Driver() override { return driver_; }
    bool StopRequested() const override { return stopFlag_.load(std::memory_order_acquire); }
    bool ReloadRequested() const override { return reloadFlag_.load(std::memory_order_acquire); }
    std::string InstanceName() const override;

    void ThreadMain();
    void RunThread();
    // One engine instance's life; false when the thread must end.
    void RunPass(const trace::Activity& threadActivity);
    void DriverLoop(platform::ManualResetEvent& changeEvent, const trace::Activity& loopActivity);
    // Opens the control file when needed; false after a failed open (and its wait).
    bool EnsureDriverOpen(const trace::Activity& loopActivity);
    void AudioLoop(platform::ManualResetEvent& changeEvent, const trace::Activity& loopActivity);
    void ControlTask(platform::ManualResetEvent& loopStopped, platform::ManualResetEvent& changeEvent,
                     const trace::Activity& loopActivity);
    void HandleConfigurationChange(platform::ManualResetEvent& changeEvent, const trace::Activity& watchActivity);
    void StartWebServer();
    // Under mutex_: the configured name becomes the device name everywhere.
    void TakeConfiguredNameLocked();
    void WriteEvent(const char* name, const trace::Activity* activity) const;

    const tolvix::helper::CDynLoader& loader_;
    const std::string interfacePath_;
    const std::shared_ptr<CConfigInstance> deviceConfig_;
    const std::string keyName_;

    mutable std::mutex mutex_;
    std::condition_variable wakeup_;
    std::string deviceName_;  // guarded by mutex_
    LoopName loopName_;       // written under mutex_

    platform::Thread thread_;
    CDriver driver_;
    std::atomic<bool> stopFlag_{false};
    std::atomic<bool> reloadFlag_{false};

    // Per pass, owned by the instance thread; the control task uses them during an audio loop.
    std::unique_ptr<CProcessingInstance> engine_;
    float* engineIn_ = nullptr;
    float* engineOut_ = nullptr;
    std::uint32_t chunkFrames_ = 0;
    std::vector<std::uint8_t> driverBuffer_;
};

}  // namespace vdm::service
