/*
 * Ties a processing chain to a storage folder, and keeps its control values in a JSON file there.
 * Setters change the value, then raise a dirty flag and a change counter; the update loop sees the
 * flag and writes the file. Audio goes either straight through Process, a chunk at a time, or
 * through a locked queue that cuts packets of other lengths into chunks. Separate mutexes guard
 * the control values, the saving, the loop's state and the queue, so a slow file write does not
 * hold up the others.
 */
#include "reference/engine/instance.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "reference/engine/engine_log.h"
#include "reference/engine/presets.h"
#include "reference/engine/utf8_path.h"

namespace vdm::refengine {
namespace {

// How often the update loop looks for unsaved changes.
constexpr std::chrono::milliseconds kUpdatePeriod{100};

// Only these exact spellings count; "True" or an empty text gives the fallback.
bool ParseBool(const std::string& text, bool fallback) {
    if (text == "true" || text == "1") {
        return true;
    }
    if (text == "false" || text == "0") {
        return false;
    }
    return fallback;
}

}  // namespace

// `folder` is moved from in the first initializer, so accounts_ has to be built from folder_,
// which is declared before it.
Instance::Instance(std::filesystem::path folder, const InstanceShape& shape, const TracingContext& tracing)
    : folder_(std::move(folder)),
      shape_(shape),
      tracing_(tracing),
      bufferIn_(size_t{shape.chunkFrames} * shape.channels, 0.0f),
      bufferOut_(size_t{shape.chunkFrames} * shape.channels, 0.0f),
      processor_(static_cast<float>(shape.sampleRate), shape.chunkFrames * shape.channels),
      accounts_(folder_),
      queueChunk_(size_t{shape.chunkFrames} * shape.channels, 0.0f) {
    // Set on the processor directly, not through the member SelectPreset, so a new instance does
    // not count as changed.
    processor_.SelectPreset(PresetIndex(kDefaultPreset));
    // Less than a chunk stays in queueIn_ after AddAudio, so one more packet of the largest size
    // fits without reallocation. The capacity of queueOut_ is also the limit that AddAudio checks.
    queueIn_.reserve(size_t{kMaxPacketFrames + shape.chunkFrames} * shape.channels);
    queueOut_.reserve(size_t{kMaxPacketFrames + 2 * shape.chunkFrames} * shape.channels);
}

std::unique_ptr<Instance> Instance::Create(const std::string& storageFolder, const Parameters* parameters,
                                           const InstanceShape& shape) {
    if (storageFolder.empty() || shape.chunkFrames == 0 || shape.channels == 0) {
        Log(LogSeverity::error, "instance not created: no storage folder or an empty chunk");
        return nullptr;
    }
    std::filesystem::path folder = PathFromUtf8(storageFolder);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Also refuses a path that exists but is not a directory.
    if (error || !std::filesystem::is_directory(folder, error)) {
        Log(LogSeverity::error, "instance not created: can not create the folder " + storageFolder);
        return nullptr;
    }
    // The constructor is private, so make_unique can not reach it.
    std::unique_ptr<Instance> instance(
        new Instance(std::move(folder), shape, parameters != nullptr ? parameters->Tracing() : TracingContext{}));
    // The saved state comes first so that the parameters below override it. An unknown preset name
    // there leaves the restored preset in place.
    instance->ReloadState();
    if (const std::string accountsError = instance->Accounts().LoadError(); !accountsError.empty()) {
        Log(LogSeverity::warn, "no administrator account until the next set-up: " + accountsError);
    }
    if (parameters != nullptr) {
        if (const auto preset = parameters->Get("preset"); preset && !instance->SelectPreset(*preset)) {
            Log(LogSeverity::warn, "unknown preset \"" + *preset + "\" ignored");
        }
        if (const auto operate = parameters->Get("operate")) {
            instance->SetOperate(ParseBool(*operate, instance->Operate()));
        }
    }
    // Restoring and overriding used the setters, which mark the state as changed. Clearing the
    // flag keeps the loop from rewriting the file at once; values from the parameters reach it
    // only with a later save.
    instance->dirty_.store(false);
    Log(LogSeverity::info, "instance created in " + storageFolder);
    return instance;
}

Instance::~Instance() { Shutdown(); }

void Instance::Process(const float* input, float* output) noexcept {
    processor_.Process(input, output, shape_.chunkFrames * shape_.channels);
}

std::string Instance::ProcessorName() const {
    const std::lock_guard lock(controlMutex_);
    return processorName_;
}

void Instance::SetProcessorName(const std::string& name) {
    {
        const std::lock_guard lock(controlMutex_);
        processorName_ = name;
    }
    MarkChanged();
}

std::string Instance::PresetName() const {
    // The index needs no check: the processor is only given the default preset's index or one that
    // SelectPreset has found in the table.
    return std::string(Presets()[static_cast<size_t>(processor_.PresetIndex())].name);
}

bool Instance::SelectPreset(const std::string& name) {
    const int index = PresetIndex(name);
    if (index < 0) {
        return false;
    }
    processor_.SelectPreset(index);
    MarkChanged();
    return true;
}

void Instance::SetOperate(bool operate) {
    processor_.SetOperate(operate);
    MarkChanged();
}

MetersSnapshot Instance::Meters() const noexcept {
    return {processor_.InputMeter(), processor_.OutputMeter(), processor_.Standby(), processor_.AgcGainDb()};
}

void Instance::SetMetadata(const std::string& key, const std::string& value) {
    {
        const std::lock_guard lock(controlMutex_);
        metadata_[key] = value;
    }
    // Pollers learn of the change, but the dirty flag stays as it is because metadata is not part
    // of the state file.
    changes_.fetch_add(1, std::memory_order_acq_rel);
}

std::map<std::string, std::string> Instance::Metadata() const {
    const std::lock_guard lock(controlMutex_);
    return metadata_;
}

void Instance::MarkChanged() {
    dirty_.store(true, std::memory_order_release);
    changes_.fetch_add(1, std::memory_order_acq_rel);
}

bool Instance::SaveState() {
    const nlohmann::json state{{"preset", PresetName()}, {"operate", Operate()}, {"processorname", ProcessorName()}};
    // Saves from the update loop and from direct callers share one temporary file name, so they
    // must not overlap.
    const std::lock_guard lock(saveMutex_);
    dirty_.store(false, std::memory_order_release);
    const std::filesystem::path target = folder_ / kStateFileName;
    const std::filesystem::path temporary = folder_ / (std::string(kStateFileName) + ".tmp");
    {
        // The scope closes the file before the rename. Writing beside the target and renaming
        // means a failed write leaves the previous state file untouched.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << state.dump(2) << '\n';
        if (!out.flush()) {
            Log(LogSeverity::error, "can not write " + PathToUtf8(temporary));
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (error) {
        Log(LogSeverity::error, "can not replace " + PathToUtf8(target) + ": " + error.message());
        return false;
    }
    Log(LogSeverity::debug, "state saved in " + PathToUtf8(target));
    return true;
}

void Instance::ReloadState() {
    std::ifstream in(folder_ / kStateFileName, std::ios::binary);
    // No file is the normal case for a new folder: the current values stay.
    if (!in) {
        return;
    }
    std::string text;
    char piece[4096];
    // The last read usually comes up short and fails, yet has delivered data, hence the gcount
    // test: 5000 bytes arrive as 4096 and then 904.
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        text.append(piece, static_cast<size_t>(in.gcount()));
    }
    ApplyState(text);
}

// Parsing without exceptions yields a discarded value on bad input, which is not an object. Each
// field stands alone: one that is missing or of the wrong type leaves the current value, as does
// an unknown preset name.
void Instance::ApplyState(const std::string& text) {
    const nlohmann::json state = nlohmann::json::parse(text, nullptr, false);
    if (!state.is_object()) {
        Log(LogSeverity::warn, "ignoring the unreadable " + PathToUtf8(folder_ / kStateFileName));
        return;
    }
    if (const auto preset = state.find("preset"); preset != state.end() && preset->is_string()) {
        SelectPreset(preset->get<std::string>());
    }
    if (const auto operate = state.find("operate"); operate != state.end() && operate->is_boolean()) {
        SetOperate(operate->get<bool>());
    }
    if (const auto name = state.find("processorname"); name != state.end() && name->is_string()) {
        SetProcessorName(name->get<std::string>());
    }
}

// loopMutex_ is released around logging and saving, so StopUpdateLoop and WaitUpdateLoopReady do
// not wait for file access.
void Instance::RunUpdateLoop(uint32_t flags) {
    std::unique_lock lock(loopMutex_);
    if (loopStopRequested_) {
        return;
    }
    loopRunning_ = true;
    loopChanged_.notify_all();
    lock.unlock();
    Log(LogSeverity::verb, "update thread started (flags " + std::to_string(flags) + ")");

    lock.lock();
    while (!loopStopRequested_) {
        // Wakes early only for a stop; a change waits for the end of the period. The dirty check
        // follows the wait, so a stop that ends the wait still lets a pending change be saved.
        loopChanged_.wait_for(lock, kUpdatePeriod, [this] { return loopStopRequested_; });
        if (dirty_.load(std::memory_order_acquire)) {
            lock.unlock();
            SaveState();
            lock.lock();
        }
    }
    lock.unlock();
    Log(LogSeverity::verb, "update thread stopped");
    lock.lock();
    loopRunning_ = false;
    // Notified under the lock, so a waiting Shutdown can not return, and the destructor can not
    // destroy the condition variable, before this call is done.
    loopChanged_.notify_all();
}

void Instance::StopUpdateLoop() {
    const std::lock_guard lock(loopMutex_);
    loopStopRequested_ = true;
    loopChanged_.notify_all();
}

int32_t Instance::WaitUpdateLoopReady(int32_t timeoutMs) {
    std::unique_lock lock(loopMutex_);
    // A negative time-out counts as 0 and just tests the present state. A stop also ends the wait,
    // so callers do not sit out the time for a loop that will not start.
    const bool ready = loopChanged_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                             [this] { return loopRunning_ || loopStopRequested_; });
    return ready && loopRunning_ && !loopStopRequested_ ? 0 : -1;
}

// Returns at once when no loop runs. The stop request is not reset, so a later RunUpdateLoop
// returns immediately. Calling this from the loop's own thread would wait forever.
void Instance::Shutdown() {
    std::unique_lock lock(loopMutex_);
    loopStopRequested_ = true;
    loopChanged_.notify_all();
    loopChanged_.wait(lock, [this] { return !loopRunning_; });
}

int32_t Instance::AddAudio(const float* samples, uint32_t frames) {
    if (frames > kMaxPacketFrames) {
        return -1;
    }
    const size_t channels = shape_.channels;
    const size_t chunk = size_t{shape_.chunkFrames} * channels;
    const std::lock_guard lock(queueMutex_);
    // Counts the leftover input too, since it becomes output later; queueOut_ thus never outgrows
    // its reserved memory. With chunks of 480 frames there is room for at least 4800 + 2 * 480 =
    // 5760 frames, so a packet of 4800 and then one of 960 fit before any are taken. A refused
    // packet leaves both queues unchanged.
    if (queueOut_.size() + queueIn_.size() + frames * channels > queueOut_.capacity()) {
        return -2;  // the output queue is full: take audio first
    }
    // A null pointer queues silence of the given length.
    if (samples == nullptr) {
        queueIn_.insert(queueIn_.end(), frames * channels, 0.0f);
    } else {
        queueIn_.insert(queueIn_.end(), samples, samples + frames * channels);
    }
    // With chunks of 480, a packet of 1000 frames yields two chunks and leaves 40 frames for the
    // next call.
    while (queueIn_.size() >= chunk) {
        Process(queueIn_.data(), queueChunk_.data());
        queueOut_.insert(queueOut_.end(), queueChunk_.begin(), queueChunk_.end());
        queueIn_.erase(queueIn_.begin(), queueIn_.begin() + static_cast<std::ptrdiff_t>(chunk));
    }
    return 0;
}

uint32_t Instance::QueuedOutputFrames() const {
    const std::lock_guard lock(queueMutex_);
    return static_cast<uint32_t>(queueOut_.size() / shape_.channels);
}

uint32_t Instance::TakeAudio(float* samples, uint32_t frames) {
    const std::lock_guard lock(queueMutex_);
    // Takes what is there when less is queued than asked for, so the caller must use the returned
    // count. Output is added in whole chunks and removed in whole frames, so channels stay
    // aligned.
    const size_t count = std::min(size_t{frames} * shape_.channels, queueOut_.size());
    std::copy_n(queueOut_.begin(), count, samples);
    queueOut_.erase(queueOut_.begin(), queueOut_.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<uint32_t>(count / shape_.channels);
}

}  // namespace vdm::refengine
