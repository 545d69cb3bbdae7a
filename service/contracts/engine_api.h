/*
 * The processing engine's C interface, shared by the service's binding and the reference engine.
 *
 * Names. Every function is exported as a per-product prefix followed by its base name (for the
 * library "tolvix.quorvane.cl" the prefix is "quorvane_", so GetVersion is "quorvane_GetVersion").
 * The prefix is found in the process information record returned by the unprefixed export
 * "TOLVIX_GetProcessInfo"; a library without that export is known by its file name stem (see
 * TOLVIX_PREFIX_BY_STEM). Names are looked up exactly.
 *
 * Binding. The functions come in eight groups, bound in the order of TOLVIX_ENGINE_FUNCTIONS. In a
 * required group a missing function fails the load. In an optional group the first missing function
 * ends that group: what was bound before it stays bound, it and the rest of the group stay null.
 *
 * Ownership. Texts passed in are zero-terminated UTF-8 owned by the caller for the duration of the
 * call. Texts the engine returns stay the engine's (GetVersion, GetFormatName) or are released with
 * the matching Free function (ProcessJson → FreeJsonAnswer, GetParameter → FreeParameterValue,
 * GetMetadataInfos → FreeMetadataInfos, Webserver_GetAppHealth → Webserver_FreeString).
 * Audio buffers from GetBufferIn/GetBufferOut point into the instance and stay valid while it
 * lives; each holds one chunk of 32-bit float samples (chunk frames x channel count).
 *
 * Threads. One instance accepts calls from three threads at once (its audio thread, its update
 * task inside StartUpdateThread, its control task); several instances run side by side. The log
 * callback may be called from any engine thread once set.
 */
#ifndef VDM_SERVICE_CONTRACTS_ENGINE_API_H
#define VDM_SERVICE_CONTRACTS_ENGINE_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TOLVIX_CALL __cdecl
#else
#define TOLVIX_CALL
#endif

/* Opaque handles. A null handle means failure. */
typedef struct TolvixParameters TolvixParameters; /* NewParameters → FreeParameters */
typedef struct TolvixInstance TolvixInstance;     /* InitProcess3/InitProcess2 → ExitProcess */
typedef struct TolvixClient TolvixClient;         /* NewClient → DeleteClient */
typedef struct TolvixBus TolvixBus;               /* NewBus → FreeBus */

/* A web server id; TOLVIX_NO_WEBSERVER (-1) means none was started. */
typedef int64_t TolvixWebserverId;
#define TOLVIX_NO_WEBSERVER ((TolvixWebserverId)-1)

/* Webserver_Status flags. */
#define TOLVIX_WEBSERVER_HTTP_RUNNING 0x1u
#define TOLVIX_WEBSERVER_HTTPS_RUNNING 0x2u

/* Sample format codes and their sizes in bytes (2, 2, 3, 3, 4, 4, 4, 4). Code 5, 32-bit IEEE float
 * little-endian, is the format of the driver's control file. */
enum TolvixSampleFormat {
    TOLVIX_FORMAT_S16LE = 1,
    TOLVIX_FORMAT_S16BE = 2,
    TOLVIX_FORMAT_S24LE = 3,
    TOLVIX_FORMAT_S24BE = 4,
    TOLVIX_FORMAT_F32LE = 5,
    TOLVIX_FORMAT_F32BE = 6,
    TOLVIX_FORMAT_S32LE = 7,
    TOLVIX_FORMAT_S32BE = 8
};
#define TOLVIX_FORMAT_BYTES(code) ((code) >= 1 && (code) <= 2 ? 2 : (code) >= 3 && (code) <= 4 ? 3 : (code) >= 5 && (code) <= 8 ? 4 : 0)

/* The fixed audio shape the service accepts. */
#define TOLVIX_REQUIRED_CHANNELS 1u
#define TOLVIX_REQUIRED_SAMPLE_RATE 48000u

/* Log callback: a severity of the shared scale (0 NONE, 1 FATAL ... 10 DEBUG) and a UTF-8 text. */
typedef void(TOLVIX_CALL* TolvixLogCallback)(int32_t severity, const char* message);

/* A trace activity id: 16 bytes. */
typedef struct TolvixActivityId {
    uint8_t bytes[16];
} TolvixActivityId;

/* The process information record returned by "TOLVIX_GetProcessInfo". Callers rely only on the
 * third pointer-sized field, the function-name prefix; the record is owned by the library. */
typedef struct TolvixProcessInfo {
    uintptr_t structSize;       /* sizeof(TolvixProcessInfo) */
    const char* productName;    /* e.g. "QUORVANE.CL" */
    const char* functionPrefix; /* e.g. "quorvane_" */
    const char* version;        /* the same text as GetVersion */
} TolvixProcessInfo;

#define TOLVIX_PROCESS_INFO_EXPORT "TOLVIX_GetProcessInfo"
typedef const TolvixProcessInfo*(TOLVIX_CALL* TolvixFn_GetProcessInfo)(void);

/* Prefixes of libraries without "TOLVIX_GetProcessInfo", by file name stem (the name without
 * directory and without its last extension, compared exactly). X(stem, prefix). */
#define TOLVIX_PREFIX_BY_STEM(X)                 \
    X("tolvix.orun.cloud", "cloudorun_")         \
    X("tolvix.vantel.cl", "vantel_")             \
    X("tolvix.quorvane.cl", "quorvane_")

/* Binding groups: required or optional. */
#define TOLVIX_GROUP_REQUIRED_G1 1
#define TOLVIX_GROUP_REQUIRED_G2 0
#define TOLVIX_GROUP_REQUIRED_G3 1
#define TOLVIX_GROUP_REQUIRED_G4 0
#define TOLVIX_GROUP_REQUIRED_G5 0
#define TOLVIX_GROUP_REQUIRED_G6 0
#define TOLVIX_GROUP_REQUIRED_G7 0
#define TOLVIX_GROUP_REQUIRED_G8 0

/*
 * The 68 functions in binding order: X(group, base name, return type, parameter list).
 * Comments give what callers rely on.
 */
#define TOLVIX_ENGINE_FUNCTIONS(X)                                                                          \
    /* version text, owned by the library */                                                                \
    X(G1, GetVersion, const char*, (void))                                                                  \
    /* chunk length in frames (the library's default) */                                                    \
    X(G1, GetChunkSizeInFrames, uint32_t, (void))                                                           \
    X(G1, GetChannelCount, uint32_t, (void))                                                                \
    X(G1, GetAudioInputCount, uint32_t, (void))                                                             \
    X(G1, GetAudioOutputCount, uint32_t, (void))                                                            \
    X(G1, GetSampleRate, uint32_t, (void))                                                                  \
    X(G1, SetLoggerCallback, void, (TolvixLogCallback callback))                                            \
    /* maximum severity the library reports (shared scale) */                                              \
    X(G1, SetLogSeverity, void, (int32_t maxSeverity))                                                      \
    X(G1, NewParameters, TolvixParameters*, (void))                                                         \
    X(G1, FreeParameters, void, (TolvixParameters * parameters))                                            \
    X(G1, SetParameter, void, (TolvixParameters * parameters, const char* key, const char* value))           \
    X(G1, GetParameter, const char*, (TolvixParameters * parameters, const char* key))                      \
    X(G1, FreeParameterValue, void, (const char* value))                                                    \
    X(G1, InitProcess, TolvixInstance*, (const char* storageFolder))                                        \
    /* an instance in a storage folder at the default chunk length */                                      \
    X(G1, InitProcess2, TolvixInstance*, (const char* storageFolder, TolvixParameters* parameters))         \
    /* 0 when done */                                                                                       \
    X(G1, TerminateProcess, int32_t, (TolvixInstance * instance))                                           \
    X(G1, ExitProcess, void, (TolvixInstance * instance))                                                   \
    /* runs the update work on the calling thread until StopUpdateThread */                                 \
    X(G1, StartUpdateThread, void, (TolvixInstance * instance, uint32_t flags))                             \
    X(G1, StopUpdateThread, void, (TolvixInstance * instance))                                              \
    /* 0 once the update work is ready, negative on time-out or failure */                                  \
    X(G1, WaitUpdateThreadReady, int32_t, (TolvixInstance * instance, int32_t timeoutMs))                   \
    /* one chunk from the input buffer into the output buffer */                                            \
    X(G1, ProcessAudio, void, (TolvixInstance * instance, const float* input, float* output))               \
    X(G1, ProcessAudio_Planar, void, (TolvixInstance * instance, const float* const* inputs, float* const* outputs)) \
    X(G1, GetBufferIn, float*, (TolvixInstance * instance))                                                 \
    X(G1, GetBufferOut, float*, (TolvixInstance * instance))                                                \
    X(G1, GetEstimatedDelay, uint32_t, (TolvixInstance * instance))                                         \
    X(G1, GetFormatName, const char*, (int32_t format))                                                     \
    X(G1, GetFormatFromName, int32_t, (const char* name))                                                   \
    X(G1, GetBytesFromFormat, uint32_t, (int32_t format))                                                   \
    X(G1, GetMaxPacketFrame, uint32_t, (void))                                                              \
    X(G1, AddAudio, int32_t, (TolvixInstance * instance, const void* samples, uint32_t frames, int32_t format)) \
    X(G1, AddPadAudio, int32_t, (TolvixInstance * instance, uint32_t frames))                               \
    X(G1, GetOutputCount, uint32_t, (TolvixInstance * instance))                                            \
    X(G1, GetAudio, uint32_t, (TolvixInstance * instance, void* samples, uint32_t frames, int32_t format))  \
    /* interleaved samples in a format → engine buffer */                                                   \
    X(G1, AudioConvertFrom, void, (const void* source, float* destination, uint32_t frames, int32_t format)) \
    /* engine buffer → interleaved samples in a format */                                                   \
    X(G1, AudioConvertTo, void, (const float* source, void* destination, uint32_t frames, int32_t format))  \
    X(G1, StereoToMono, void, (const float* stereo, float* mono, uint32_t frames))                          \
    X(G1, MonoToStereo, void, (const float* mono, float* stereo, uint32_t frames))                          \
    X(G1, AudioMonoFromLiveStereo, void, (const void* stereo, float* mono, uint32_t frames, int32_t format)) \
    X(G1, AudioMonoToLiveStereo, void, (const float* mono, void* stereo, uint32_t frames, int32_t format))  \
    X(G1, NewClient, TolvixClient*, (TolvixInstance * instance))                                            \
    X(G1, DeleteClient, void, (TolvixClient * client))                                                      \
    /* a JSON request → a JSON answer (or null), released with FreeJsonAnswer */                            \
    X(G1, ProcessJson, char*, (TolvixClient * client, const char* request, int32_t* status))                \
    X(G1, FreeJsonAnswer, void, (char* answer))                                                             \
    /* negative on failure */                                                                               \
    X(G1, SaveState, int32_t, (TolvixInstance * instance))                                                  \
    X(G2, Webserver_tcp, TolvixWebserverId, (uint32_t httpPort, TolvixInstance* instance))                  \
    X(G2, Webserver_tcp2, TolvixWebserverId, (uint32_t httpPort, uint32_t httpsPort, const char* bindAddress, TolvixInstance* instance)) \
    /* HTTP and HTTPS listeners on 127.0.0.1, each only when its port is not 0 */                          \
    X(G2, Webserver, TolvixWebserverId, (uint32_t httpPort, uint32_t httpsPort, TolvixInstance* instance))  \
    /* stops within the time-out */                                                                         \
    X(G2, Webserver_Stop, void, (TolvixWebserverId id, int32_t timeoutMs))                                  \
    /* TOLVIX_WEBSERVER_*_RUNNING flags */                                                                  \
    X(G2, Webserver_Status, uint32_t, (TolvixWebserverId id))                                               \
    X(G3, StereoToMono_Planar, void, (const float* left, const float* right, float* mono, uint32_t frames)) \
    X(G3, MonoToStereo_Planar, void, (const float* mono, float* left, float* right, uint32_t frames))       \
    X(G4, SetMetadata, int32_t, (TolvixInstance * instance, const char* key, const char* value))            \
    X(G4, GetMetadataInfos, char*, (TolvixInstance * instance))                                             \
    X(G4, FreeMetadataInfos, void, (char* infos))                                                           \
    X(G4, SetPresetManager, void, (TolvixInstance * instance, void* presetManager))                         \
    X(G4, PresetManager_InformChange, void, (TolvixInstance * instance))                                    \
    X(G4, GetPossibleChunkSizeInFrames, uint32_t, (uint32_t * sizes, uint32_t capacity))                    \
    X(G4, GetProcessChunkFrames, uint32_t, (TolvixInstance * instance))                                     \
    /* an instance in a storage folder with a chunk length */                                              \
    X(G4, InitProcess3, TolvixInstance*, (const char* storageFolder, TolvixParameters* parameters, uint32_t chunkFrames)) \
    X(G5, NewBus, TolvixBus*, (void))                                                                       \
    X(G5, FreeBus, void, (TolvixBus * bus))                                                                 \
    X(G5, SetInstanceBus, void, (TolvixInstance * instance, TolvixBus* bus))                                \
    X(G6, SetMetadataMulti, int32_t, (TolvixInstance * instance, const char* json))                         \
    X(G7, Webserver_SetAppHealth, void, (TolvixWebserverId id, const char* json))                           \
    X(G7, Webserver_GetAppHealth, char*, (TolvixWebserverId id))                                            \
    X(G7, Webserver_FreeString, void, (char* text))                                                         \
    /* the caller's trace provider (by address) and its current loop activity */                            \
    X(G8, SetInstanceTracing, void, (TolvixParameters * parameters, const void* provider, const TolvixActivityId* loopActivity)) \
    X(G8, SetInstanceTracingProcessActivity, void, (TolvixInstance * instance, const TolvixActivityId* processActivity))

/* One pointer type per function: TolvixFn_<base name>. */
#define TOLVIX_DECLARE_FN_TYPE(group, name, ret, params) typedef ret(TOLVIX_CALL* TolvixFn_##name) params;
TOLVIX_ENGINE_FUNCTIONS(TOLVIX_DECLARE_FN_TYPE)
#undef TOLVIX_DECLARE_FN_TYPE

#ifdef __cplusplus
}
#endif

#endif /* VDM_SERVICE_CONTRACTS_ENGINE_API_H */
