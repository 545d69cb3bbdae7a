// One engine instance: its storage folder and saved state, its audio buffers and processing
// chain, its control values (preset, operate, processor name) and meters, and the update loop that
// the host runs on a thread of its own. This is the model the C interface and the web pages use.
//
// Threads: Process on the audio thread; everything else from any thread. The audio path reads the
// control values through atomics only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reference/engine/auth/account_store.h"
#include "reference/engine/dsp/processor.h"
#include "reference/engine/parameters.h"
#include "reference/engine/ssl_paths.h"

namespace vdm::refengine {

struct InstanceShape {
    uint32_t chunkFrames;
    uint32_t channels;
    uint32_t sampleRate;
};

struct MetersSnapshot {
    MeterReading input;
    MeterReading output;
    bool standby;     // the input is below the gate threshold
    float agcGainDb;
};

class Instance {
public:
    // The file in the storage folder that keeps preset, operate switch and processor name.
    static constexpr const char* kStateFileName = "state.json";

    // Creates the folder when missing and restores the saved state; null when the folder can not
    // be created. Parameters "preset" and "operate" ("true"/"false") override the saved state.
    static std::unique_ptr<Instance> Create(const std::string& storageFolder, const Parameters* parameters,
                                            const InstanceShape& shape);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const InstanceShape& Shape() const noexcept { return shape_; }
    const std::filesystem::path& Folder() const noexcept { return folder_; }

    // Audio: one chunk (chunk frames x channels samples). The buffers live as long as the instance.
    float* BufferIn() noexcept { return bufferIn_.data(); }
    float* BufferOut() noexcept { return bufferOut_.data(); }
    void Process(const float* input, float* output) noexcept;
    uint32_t EstimatedDelay() const noexcept { return processor_.LatencyFrames(); }
    void SetProcessActivity(const TolvixActivityId& activity) noexcept { processActivity_ = activity; }

    // Control values. Each change bumps ChangeCount and marks the state for saving.
    std::string ProcessorName() const;
    void SetProcessorName(const std::string& name);
    std::string PresetName() const;
    bool SelectPreset(const std::string& name);  // false for an unknown preset
    bool Operate() const noexcept { return processor_.Operate(); }
    void SetOperate(bool operate);
    MetersSnapshot Meters() const noexcept;
    // Grows with every change of a control value: pollers compare it to see that something moved.
    uint64_t ChangeCount() const noexcept { return changes_.load(std::memory_order_acquire); }

    // Free-form metadata (key → text).
    void SetMetadata(const std::string& key, const std::string& value);
    std::map<std::string, std::string> Metadata() const;

    // Opaque host objects the instance only keeps.
    void SetPresetManager(void* manager) noexcept { presetManager_.store(manager); }
    void SetBus(void* bus) noexcept { bus_.store(bus); }
    TracingContext Tracing() const noexcept { return tracing_; }
    // The HTTPS variables as they were when the instance was created.
    const SslPaths& SslPathsAtCreation() const noexcept { return sslPathsAtCreation_; }

    // The administrator account, visitor access and log-in sessions ("auth.json" in the folder).
    AccountStore& Accounts() noexcept { return accounts_; }
    const AccountStore& Accounts() const noexcept { return accounts_; }

    // Writes the state file now (temporary file, then rename); false on failure.
    bool SaveState();
    // Reads the state file again, e.g. after another program changed it.
    void ReloadState();

    // The update loop: runs on the caller's thread until StopUpdateLoop (a stop that comes first
    // makes it return at once). WaitUpdateLoopReady: 0 once it runs, -1 on time-out or stop.
    void RunUpdateLoop(uint32_t flags);
    void StopUpdateLoop();
    int32_t WaitUpdateLoopReady(int32_t timeoutMs);
    // Stops the loop and waits until it has left.
    void Shutdown();

    // Frame queue for hosts that push and pull audio of any length (AddAudio/GetAudio); processed
    // a chunk at a time. Not for the real-time path: these lock. They share the processing chain
    // with Process, so a host uses one way or the other on an instance, never both at once.
    static constexpr uint32_t kMaxPacketFrames = 4800;
    int32_t AddAudio(const float* samples, uint32_t frames);
    uint32_t QueuedOutputFrames() const;
    uint32_t TakeAudio(float* samples, uint32_t frames);

private:
    Instance(std::filesystem::path folder, const InstanceShape& shape, const TracingContext& tracing);
    void MarkChanged();
    void ApplyState(const std::string& text);

    const std::filesystem::path folder_;
    const InstanceShape shape_;
    const TracingContext tracing_;
    const SslPaths sslPathsAtCreation_ = SslPaths::FromEnvironment();
    std::vector<float> bufferIn_;
    std::vector<float> bufferOut_;
    Processor processor_;
    TolvixActivityId processActivity_{};
    AccountStore accounts_;

    mutable std::mutex controlMutex_;
    std::string processorName_;
    std::map<std::string, std::string> metadata_;
    std::atomic<uint64_t> changes_{0};
    std::atomic<bool> dirty_{false};
    std::atomic<void*> presetManager_{nullptr};
    std::atomic<void*> bus_{nullptr};
    std::mutex saveMutex_;

    std::mutex loopMutex_;
    std::condition_variable loopChanged_;
    bool loopRunning_ = false;
    bool loopStopRequested_ = false;

    mutable std::mutex queueMutex_;
    std::vector<float> queueIn_;
    std::vector<float> queueOut_;
    std::vector<float> queueChunk_;
};

}  // namespace vdm::refengine
