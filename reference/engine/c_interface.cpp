// The library's C interface: every function of engine_api.h exported as "quorvane_" + base name,
// plus "TOLVIX_GetProcessInfo". Compile switches build the variants the host's binding is tested
// against:
//   ENGINE_NO_PROCESS_INFO              no "TOLVIX_GetProcessInfo"
//   ENGINE_NO_G4                        none of the eight G4 functions
//   ENGINE_G2_STOPS_AFTER_TCP2          of G2 only Webserver_tcp and Webserver_tcp2
//   ENGINE_NO_MONO_TO_STEREO_PLANAR     MonoToStereo_Planar missing (a required function)
//   ENGINE_NO_TRACING_PROCESS_ACTIVITY  SetInstanceTracing without SetInstanceTracingProcessActivity
//   ENGINE_NO_TERMINATE_PROCESS         TerminateProcess missing (required by the service, optional
//                                       for the manager's catalogue)
//   ENGINE_CHANNELS=n, ENGINE_SAMPLE_RATE=hz  another audio shape
//   ENGINE_NO_INSTANCES                 every instance creation fails (logged at ERROR)
//   ENGINE_UPDATE_NEVER_READY           the update loop runs but never reports ready: every
//                                       WaitUpdateThreadReady waits its whole time and gives -1
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "reference/engine/client_requests.h"
#include "reference/engine/engine_log.h"
#include "reference/engine/instance.h"
#include "reference/engine/parameters.h"
#include "reference/engine/sample_formats.h"
#include "reference/engine/utf8_path.h"
#include "reference/engine/web/web_server_registry.h"
#include "service/contracts/engine_api.h"

#ifndef ENGINE_CHANNELS
#define ENGINE_CHANNELS 1
#endif
#ifndef ENGINE_SAMPLE_RATE
#define ENGINE_SAMPLE_RATE 48000
#endif

#if defined(_WIN32)
#define ENGINE_EXPORT extern "C" __declspec(dllexport)
#else
#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#define ENGINE_FN(name) quorvane_##name

// Every export is declared from the shared list and checked against its pointer type, so the
// header and the library can not drift apart. A declaration alone exports nothing: a variant
// leaves functions out by not defining them.
#define ENGINE_DECLARE(group, name, ret, params) ENGINE_EXPORT ret TOLVIX_CALL ENGINE_FN(name) params;
TOLVIX_ENGINE_FUNCTIONS(ENGINE_DECLARE)
#undef ENGINE_DECLARE
#define ENGINE_CHECK(group, name, ret, params)                                         \
    static_assert(std::is_same_v<decltype(&ENGINE_FN(name)), TolvixFn_##name>, \
                  "export " #name " does not match engine_api.h");
TOLVIX_ENGINE_FUNCTIONS(ENGINE_CHECK)
#undef ENGINE_CHECK

ENGINE_EXPORT const TolvixProcessInfo* TOLVIX_CALL TOLVIX_GetProcessInfo(void);
static_assert(std::is_same_v<decltype(&TOLVIX_GetProcessInfo), TolvixFn_GetProcessInfo>);

namespace {

using vdm::refengine::Instance;
using vdm::refengine::Parameters;

constexpr const char* kVersion = "1.0.0";
constexpr uint32_t kDefaultChunkFrames = 480;
constexpr uint32_t kChannels = ENGINE_CHANNELS;
constexpr uint32_t kSampleRate = ENGINE_SAMPLE_RATE;
// InitProcess3 accepts these chunk lengths (10 ms is the default).
constexpr uint32_t kPossibleChunkFrames[] = {120, 240, 480, 960, 1920};

struct Client {
    Instance* instance;
};

// A bus only groups instances; this engine keeps no shared state on it.
struct Bus {
    int unused = 0;
};

Instance* AsInstance(TolvixInstance* handle) { return reinterpret_cast<Instance*>(handle); }
Parameters* AsParameters(TolvixParameters* handle) { return reinterpret_cast<Parameters*>(handle); }

// How long ExitProcess gives the web servers an instance still has.
constexpr std::chrono::milliseconds kExitStopTimeout{1000};

// Texts the caller releases through one of the Free functions.
char* CopyText(const std::string& text) {
    char* copy = new (std::nothrow) char[text.size() + 1];
    if (copy != nullptr) {
        std::memcpy(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

TolvixInstance* CreateInstance(const char* storageFolder, TolvixParameters* parameters, uint32_t chunkFrames) {
    if (storageFolder == nullptr) {
        return nullptr;
    }
#ifdef ENGINE_NO_INSTANCES
    static_cast<void>(parameters);
    static_cast<void>(chunkFrames);
    vdm::refengine::Log(vdm::refengine::LogSeverity::error, "instance not created: this engine makes none");
    return nullptr;
#endif
    try {
        std::unique_ptr<Instance> instance =
            Instance::Create(storageFolder, AsParameters(parameters), {chunkFrames, kChannels, kSampleRate});
        return reinterpret_cast<TolvixInstance*>(instance.release());
    } catch (const std::exception& error) {
        vdm::refengine::Log(vdm::refengine::LogSeverity::error, std::string("instance not created: ") + error.what());
        return nullptr;
    }
}

// Interleaved stereo in a format → mono floats, in pieces so that no buffer is allocated.
void MonoFromStereo(const void* stereo, float* mono, uint32_t frames, int32_t format) {
    constexpr uint32_t kPiece = 256;
    float piece[2 * kPiece];
    const uint32_t bytes = vdm::refengine::BytesPerSample(format);
    const auto* source = static_cast<const unsigned char*>(stereo);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t count = std::min(kPiece, frames - done);
        vdm::refengine::ConvertFrom(source + size_t{done} * 2u * bytes, piece, 2u * count, format);
        for (uint32_t i = 0; i < count; ++i) {
            mono[done + i] = 0.5f * (piece[2u * i] + piece[2u * i + 1u]);
        }
        done += count;
    }
}

void MonoToStereoFormat(const float* mono, void* stereo, uint32_t frames, int32_t format) {
    constexpr uint32_t kPiece = 256;
    float piece[2 * kPiece];
    const uint32_t bytes = vdm::refengine::BytesPerSample(format);
    auto* destination = static_cast<unsigned char*>(stereo);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t count = std::min(kPiece, frames - done);
        for (uint32_t i = 0; i < count; ++i) {
            piece[2u * i] = piece[2u * i + 1u] = mono[done + i];
        }
        vdm::refengine::ConvertTo(piece, destination + size_t{done} * 2u * bytes, 2u * count, format);
        done += count;
    }
}

}  // namespace

#ifndef ENGINE_NO_PROCESS_INFO
ENGINE_EXPORT const TolvixProcessInfo* TOLVIX_CALL TOLVIX_GetProcessInfo(void) {
    static const TolvixProcessInfo info{sizeof(TolvixProcessInfo), "QUORVANE.CL", "quorvane_", kVersion};
    return &info;
}
#endif

// ---- G1: library, log, parameters, instances, audio, formats, clients

ENGINE_EXPORT const char* TOLVIX_CALL ENGINE_FN(GetVersion)(void) { return kVersion; }
ENGINE_EXPORT uint32_t TOLVIX_CALL ENGINE_FN(GetChunkSizeInFrames)(void) { return kDefaultChunkFrames; }
ENGINE_EXPORT uint32_t TOLVIX_CALL ENGINE_FN(GetChannelCount)(void) { return kChannels; }
ENGINE_EXPORT uint32_t TOLVIX_CALL ENGINE_FN(GetAudioInputCount)(void) { return 1; }
ENGINE_EXPORT uint32_t TOLVIX_CALL ENGINE_FN(GetAudioOutputCount)(void) { return 1; }
ENGINE_EXPORT uint32_t TOLVIX_CALL ENGINE_FN(GetSampleRate)(void) { return kSampleRate; }

ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(SetLoggerCallback)(TolvixLogCallback callback) {
    vdm::refengine::SetLogCallback(callback);
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(SetLogSeverity)(int32_t maxSeverity) {
    vdm::refengine::SetLogMaxSeverity(maxSeverity);
}

ENGINE_EXPORT TolvixParameters* TOLVIX_CALL ENGINE_FN(NewParameters)(void) {
    return reinterpret_cast<TolvixParameters*>(new (std::nothrow) Parameters());
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(FreeParameters)(TolvixParameters* parameters) {
    delete AsParameters(parameters);
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(SetParameter)(TolvixParameters* parameters, const char* key, const char* value) {
    if (parameters != nullptr && key != nullptr) {
        AsParameters(parameters)->Set(key, value != nullptr ? value : "");
    }
}
// A copy of the value, released with FreeParameterValue; null for a missing key.
ENGINE_EXPORT const char* TOLVIX_CALL ENGINE_FN(GetParameter)(TolvixParameters* parameters, const char* key) {
    if (parameters == nullptr || key == nullptr) {
        return nullptr;
    }
    const auto value = AsParameters(parameters)->Get(key);
    return value ? CopyText(*value) : nullptr;
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(FreeParameterValue)(const char* value) { delete[] value; }

// Without parameters, at the default chunk length.
ENGINE_EXPORT TolvixInstance* TOLVIX_CALL ENGINE_FN(InitProcess)(const char* storageFolder) {
    return CreateInstance(storageFolder, nullptr, kDefaultChunkFrames);
}
ENGINE_EXPORT TolvixInstance* TOLVIX_CALL ENGINE_FN(InitProcess2)(const char* storageFolder,
                                                                  TolvixParameters* parameters) {
    return CreateInstance(storageFolder, parameters, kDefaultChunkFrames);
}
#ifndef ENGINE_NO_TERMINATE_PROCESS
// Stops the update loop and saves the state; the instance stays until ExitProcess.
ENGINE_EXPORT int32_t TOLVIX_CALL ENGINE_FN(TerminateProcess)(TolvixInstance* instance) {
    if (instance == nullptr) {
        return -1;
    }
    AsInstance(instance)->StopUpdateLoop();
    return AsInstance(instance)->SaveState() ? 0 : -1;
}
#endif
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(ExitProcess)(TolvixInstance* instance) {
    if (instance == nullptr) {
        return;
    }
    Instance* target = AsInstance(instance);
    // A host should stop its web servers first; those it forgot must not outlive the instance.
    vdm::refengine::StopWebServersOf(*target, kExitStopTimeout);
    target->Shutdown();
    target->SaveState();
    if (const std::string changed = vdm::refengine::ChangedSslVariables(target->SslPathsAtCreation(),
                                                                          vdm::refengine::SslPaths::FromEnvironment());
        !changed.empty()) {
        vdm::refengine::Log(vdm::refengine::LogSeverity::warn,
                            changed + " changed while the instance in " +
                                vdm::refengine::PathToUtf8(target->Folder()) +
                                " ran: a host must change them only while no instance exists");
    }
    vdm::refengine::Log(vdm::refengine::LogSeverity::info,
                        "instance closed in " + vdm::refengine::PathToUtf8(target->Folder()));
    delete target;
}
// `flags` is not used by this engine.
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(StartUpdateThread)(TolvixInstance* instance, uint32_t flags) {
    if (instance != nullptr) {
        AsInstance(instance)->RunUpdateLoop(flags);
    }
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(StopUpdateThread)(TolvixInstance* instance) {
    if (instance != nullptr) {
        AsInstance(instance)->StopUpdateLoop();
    }
}
ENGINE_EXPORT int32_t TOLVIX_CALL ENGINE_FN(WaitUpdateThreadReady)(TolvixInstance* instance, int32_t timeoutMs) {
#ifdef ENGINE_UPDATE_NEVER_READY
    if (instance != nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(timeoutMs, 0)));
    }
    return -1;
#else
    return instance == nullptr ? -2 : AsInstance(instance)->WaitUpdateLoopReady(timeoutMs);
#endif
}

ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(ProcessAudio)(TolvixInstance* instance, const float* input, float* output) {
    if (instance != nullptr && input != nullptr && output != nullptr) {
        AsInstance(instance)->Process(input, output);
    }
}
// One buffer per channel; this engine has one.
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(ProcessAudio_Planar)(TolvixInstance* instance, const float* const* inputs,
                                                              float* const* outputs) {
    if (instance != nullptr && inputs != nullptr && outputs != nullptr && inputs[0] != nullptr &&
        outputs[0] != nullptr) {
        AsInstance(instance)->Process(inputs[0], outputs[0]);
    }
}
ENGINE_EXPORT float* TOLVIX_CALL ENGINE_FN(GetBufferIn)(TolvixInstance* instance) {
    return instance == nullptr ? nullptr : AsInstance(instance)->BufferIn();
}
ENGINE_EXPORT float* TOLVIX_CALL ENGINE_FN(GetBufferOut)(TolvixInstance* instance) {
    return instance == nullptr ? nullptr : AsInstance(instance)->BufferOut();
}
// In frames.
ENGINE_EXPORT uint32_t TOLVIX_CALL ENGINE_FN(GetEstimatedDelay)(TolvixInstance* instance) {
    return instance == nullptr ? 0u : AsInstance(instance)->EstimatedDelay();
}

ENGINE_EXPORT const char* TOLVIX_CALL ENGINE_FN(GetFormatName)(int32_t format) {
    return vdm::refengine::FormatName(format);
}
ENGINE_EXPORT int32_t TOLVIX_CALL ENGINE_FN(GetFormatFromName)(const char* name) {
    return name == nullptr ? 0 : vdm::refengine::FormatFromName(name);
}
ENGINE_EXPORT uint32_t TOLVIX_CALL ENGINE_FN(GetBytesFromFormat)(int32_t format) {
    return vdm::refengine::BytesPerSample(format);
}
ENGINE_EXPORT uint32_t TOLVIX_CALL ENGINE_FN(GetMaxPacketFrame)(void) { return Instance::kMaxPacketFrames; }

// Queued processing: 0 when taken, negative when the packet is too long, the format unknown or
// the output queue full.
ENGINE_EXPORT int32_t TOLVIX_CALL ENGINE_FN(AddAudio)(TolvixInstance* instance, const void* samples, uint32_t frames,
                                                      int32_t format) {
    if (instance == nullptr || samples == nullptr || vdm::refengine::BytesPerSample(format) == 0 ||
        frames > Instance::kMaxPacketFrames) {
        return -1;
    }
    std::vector<float> converted(size_t{frames} * kChannels);
    vdm::refengine::ConvertFrom(samples, converted.data(), frames * kChannels, format);
    return AsInstance(instance)->AddAudio(converted.data(), frames);
}
// Silence into the queue.
ENGINE_EXPORT int32_t TOLVIX_CALL ENGINE_FN(AddPadAudio)(TolvixInstance* instance, uint32_t frames) {
    return instance == nullptr ? -1 : AsInstance(instance)->AddAudio(nullptr, frames);
}
ENGINE_EXPORT uint32_t TOLVIX_CALL ENGINE_FN(GetOutputCount)(TolvixInstance* instance) {
    return instance == nullptr ? 0u : AsInstance(instance)->QueuedOutputFrames();
}
// The frames taken (at most `frames`).
ENGINE_EXPORT uint32_t TOLVIX_CALL ENGINE_FN(GetAudio)(TolvixInstance* instance, void* samples, uint32_t frames,
                                                       int32_t format) {
    if (instance == nullptr || samples == nullptr || vdm::refengine::BytesPerSample(format) == 0) {
        return 0;
    }
    std::vector<float> taken(size_t{std::min(frames, Instance::kMaxPacketFrames * 2u)} * kChannels);
    const uint32_t got = AsInstance(instance)->TakeAudio(taken.data(), static_cast<uint32_t>(taken.size() / kChannels));
    vdm::refengine::ConvertTo(taken.data(), samples, got * kChannels, format);
    return got;
}

ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(AudioConvertFrom)(const void* source, float* destination, uint32_t frames,
                                                           int32_t format) {
    if (source != nullptr && destination != nullptr) {
        vdm::refengine::ConvertFrom(source, destination, frames * kChannels, format);
    }
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(AudioConvertTo)(const float* source, void* destination, uint32_t frames,
                                                         int32_t format) {
    if (source != nullptr && destination != nullptr) {
        vdm::refengine::ConvertTo(source, destination, frames * kChannels, format);
    }
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(StereoToMono)(const float* stereo, float* mono, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        mono[i] = 0.5f * (stereo[2u * i] + stereo[2u * i + 1u]);
    }
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(MonoToStereo)(const float* mono, float* stereo, uint32_t frames) {
    // Backwards, so that `stereo` may start where `mono` does.
    for (uint32_t i = frames; i-- > 0;) {
        const float sample = mono[i];
        stereo[2u * i] = sample;
        stereo[2u * i + 1u] = sample;
    }
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(AudioMonoFromLiveStereo)(const void* stereo, float* mono, uint32_t frames,
                                                                  int32_t format) {
    if (stereo != nullptr && mono != nullptr && vdm::refengine::BytesPerSample(format) != 0) {
        MonoFromStereo(stereo, mono, frames, format);
    }
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(AudioMonoToLiveStereo)(const float* mono, void* stereo, uint32_t frames,
                                                                int32_t format) {
    if (stereo != nullptr && mono != nullptr && vdm::refengine::BytesPerSample(format) != 0) {
        MonoToStereoFormat(mono, stereo, frames, format);
    }
}

ENGINE_EXPORT TolvixClient* TOLVIX_CALL ENGINE_FN(NewClient)(TolvixInstance* instance) {
    if (instance == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<TolvixClient*>(new (std::nothrow) Client{AsInstance(instance)});
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(DeleteClient)(TolvixClient* client) {
    delete reinterpret_cast<Client*>(client);
}
// `status` (when given) is 0 for an answer and -1 for an ERROR answer.
ENGINE_EXPORT char* TOLVIX_CALL ENGINE_FN(ProcessJson)(TolvixClient* client, const char* request, int32_t* status) {
    if (client == nullptr || request == nullptr) {
        if (status != nullptr) {
            *status = -1;
        }
        return nullptr;
    }
    try {
        const vdm::refengine::JsonAnswer answer =
            vdm::refengine::AnswerRequest(*reinterpret_cast<Client*>(client)->instance, request);
        if (status != nullptr) {
            *status = answer.ok ? 0 : -1;
        }
        return CopyText(answer.text);
    } catch (const std::exception&) {
        if (status != nullptr) {
            *status = -1;
        }
        return nullptr;
    }
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(FreeJsonAnswer)(char* answer) { delete[] answer; }
ENGINE_EXPORT int32_t TOLVIX_CALL ENGINE_FN(SaveState)(TolvixInstance* instance) {
    return instance != nullptr && AsInstance(instance)->SaveState() ? 0 : -1;
}

// ---- G2: web server. Webserver_tcp and Webserver_tcp2 belong to older hosts: they start nothing.

ENGINE_EXPORT TolvixWebserverId TOLVIX_CALL ENGINE_FN(Webserver_tcp)(uint32_t, TolvixInstance*) {
    return TOLVIX_NO_WEBSERVER;
}
ENGINE_EXPORT TolvixWebserverId TOLVIX_CALL ENGINE_FN(Webserver_tcp2)(uint32_t, uint32_t, const char*, TolvixInstance*) {
    return TOLVIX_NO_WEBSERVER;
}
#ifndef ENGINE_G2_STOPS_AFTER_TCP2
// HTTP and HTTPS listeners on 127.0.0.1, each when its port is not 0; TOLVIX_NO_WEBSERVER when none runs.
ENGINE_EXPORT TolvixWebserverId TOLVIX_CALL ENGINE_FN(Webserver)(uint32_t httpPort, uint32_t httpsPort,
                                                                 TolvixInstance* instance) {
    if (instance == nullptr) {
        return TOLVIX_NO_WEBSERVER;
    }
    try {
        return vdm::refengine::StartWebServer(*AsInstance(instance), httpPort, httpsPort);
    } catch (const std::exception& error) {
        vdm::refengine::Log(vdm::refengine::LogSeverity::error, std::string("web server not started: ") + error.what());
        return TOLVIX_NO_WEBSERVER;
    }
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(Webserver_Stop)(TolvixWebserverId id, int32_t timeoutMs) {
    vdm::refengine::StopWebServer(id, std::chrono::milliseconds(std::max(timeoutMs, 0)));
}
ENGINE_EXPORT uint32_t TOLVIX_CALL ENGINE_FN(Webserver_Status)(TolvixWebserverId id) {
    return vdm::refengine::WebServerStatus(id);
}
#endif

// ---- G3: planar stereo

ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(StereoToMono_Planar)(const float* left, const float* right, float* mono,
                                                              uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        mono[i] = 0.5f * (left[i] + right[i]);
    }
}
#ifndef ENGINE_NO_MONO_TO_STEREO_PLANAR
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(MonoToStereo_Planar)(const float* mono, float* left, float* right,
                                                              uint32_t frames) {
    std::memmove(left, mono, size_t{frames} * sizeof(float));
    std::memmove(right, mono, size_t{frames} * sizeof(float));
}
#endif

// ---- G4: metadata, preset manager, chunk lengths

#ifndef ENGINE_NO_G4
ENGINE_EXPORT int32_t TOLVIX_CALL ENGINE_FN(SetMetadata)(TolvixInstance* instance, const char* key, const char* value) {
    if (instance == nullptr || key == nullptr) {
        return -1;
    }
    AsInstance(instance)->SetMetadata(key, value != nullptr ? value : "");
    return 0;
}
// A JSON object of every metadata key and value, released with FreeMetadataInfos.
ENGINE_EXPORT char* TOLVIX_CALL ENGINE_FN(GetMetadataInfos)(TolvixInstance* instance) {
    if (instance == nullptr) {
        return nullptr;
    }
    return CopyText(vdm::refengine::MetadataJson(*AsInstance(instance)));
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(FreeMetadataInfos)(char* infos) { delete[] infos; }
// The host's preset manager is kept opaque; this engine stores its presets in the state file.
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(SetPresetManager)(TolvixInstance* instance, void* presetManager) {
    if (instance != nullptr) {
        AsInstance(instance)->SetPresetManager(presetManager);
    }
}
// The stored presets changed: the state file is read again.
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(PresetManager_InformChange)(TolvixInstance* instance) {
    if (instance != nullptr) {
        AsInstance(instance)->ReloadState();
    }
}
// Copies up to `capacity` lengths; returns how many there are.
ENGINE_EXPORT uint32_t TOLVIX_CALL ENGINE_FN(GetPossibleChunkSizeInFrames)(uint32_t* sizes, uint32_t capacity) {
    const uint32_t count = static_cast<uint32_t>(std::size(kPossibleChunkFrames));
    for (uint32_t i = 0; sizes != nullptr && i < std::min(count, capacity); ++i) {
        sizes[i] = kPossibleChunkFrames[i];
    }
    return count;
}
ENGINE_EXPORT uint32_t TOLVIX_CALL ENGINE_FN(GetProcessChunkFrames)(TolvixInstance* instance) {
    return instance == nullptr ? 0u : AsInstance(instance)->Shape().chunkFrames;
}
// Null for a chunk length GetPossibleChunkSizeInFrames does not list.
ENGINE_EXPORT TolvixInstance* TOLVIX_CALL ENGINE_FN(InitProcess3)(const char* storageFolder,
                                                                  TolvixParameters* parameters, uint32_t chunkFrames) {
    if (std::find(std::begin(kPossibleChunkFrames), std::end(kPossibleChunkFrames), chunkFrames) ==
        std::end(kPossibleChunkFrames)) {
        vdm::refengine::Log(vdm::refengine::LogSeverity::error,
                            "instance not created: unsupported chunk length " + std::to_string(chunkFrames));
        return nullptr;
    }
    return CreateInstance(storageFolder, parameters, chunkFrames);
}
#endif

// ---- G5: buses

ENGINE_EXPORT TolvixBus* TOLVIX_CALL ENGINE_FN(NewBus)(void) {
    return reinterpret_cast<TolvixBus*>(new (std::nothrow) Bus());
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(FreeBus)(TolvixBus* bus) { delete reinterpret_cast<Bus*>(bus); }
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(SetInstanceBus)(TolvixInstance* instance, TolvixBus* bus) {
    if (instance != nullptr) {
        AsInstance(instance)->SetBus(bus);
    }
}

// ---- G6: metadata from a JSON object of texts; 0, or -1 when it is not one (nothing is set then)

ENGINE_EXPORT int32_t TOLVIX_CALL ENGINE_FN(SetMetadataMulti)(TolvixInstance* instance, const char* json) {
    if (instance == nullptr || json == nullptr) {
        return -1;
    }
    return vdm::refengine::SetMetadataFromJson(*AsInstance(instance), json) ? 0 : -1;
}

// ---- G7: application health: the host's JSON, shown with the server's own state

ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(Webserver_SetAppHealth)(TolvixWebserverId id, const char* json) {
    if (json != nullptr) {
        vdm::refengine::SetWebServerAppHealth(id, json);
    }
}
// {"http":bool,"https":bool,"connections":n,"websockets":n,"app":<the host's JSON or null>},
// released with Webserver_FreeString; null for an unknown id.
ENGINE_EXPORT char* TOLVIX_CALL ENGINE_FN(Webserver_GetAppHealth)(TolvixWebserverId id) {
    const std::optional<std::string> health = vdm::refengine::WebServerHealth(id);
    return health ? CopyText(*health) : nullptr;
}
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(Webserver_FreeString)(char* text) { delete[] text; }

// ---- G8: the host's tracing context

ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(SetInstanceTracing)(TolvixParameters* parameters, const void* provider,
                                                             const TolvixActivityId* loopActivity) {
    if (parameters != nullptr) {
        AsParameters(parameters)->SetTracing({provider, loopActivity != nullptr ? *loopActivity : TolvixActivityId{}});
    }
}
#ifndef ENGINE_NO_TRACING_PROCESS_ACTIVITY
ENGINE_EXPORT void TOLVIX_CALL ENGINE_FN(SetInstanceTracingProcessActivity)(TolvixInstance* instance,
                                                                            const TolvixActivityId* processActivity) {
    if (instance != nullptr && processActivity != nullptr) {
        AsInstance(instance)->SetProcessActivity(*processActivity);
    }
}
#endif
