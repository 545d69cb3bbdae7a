// The functions the manager binds in a process library, in binding order, and their groups.
// The manager calls only GetVersion, SetLogSeverity and SetLoggerCallback; it binds the rest so
// that a library lacking a required one is not listed. The grouping is the manager's own: a
// library can pass the service's binding and fail this one, or the other way round.
#pragma once

// X(group, set, base name): set 0 holds the group's required functions, 1, 2, ... its optional
// sets, each bound in order until its first missing function.
#define VDM_PROCESS_FUNCTIONS(X)                         \
    X(basic, 0, GetVersion)                              \
    X(basic, 0, GetChunkSizeInFrames)                    \
    X(basic, 0, GetChannelCount)                         \
    X(basic, 0, GetAudioInputCount)                      \
    X(basic, 0, GetAudioOutputCount)                     \
    X(basic, 0, GetSampleRate)                           \
    X(basic, 0, SetLogSeverity)                          \
    X(basic, 0, SetLoggerCallback)                       \
    X(basic, 1, GetPossibleChunkSizeInFrames)            \
    X(parameters, 0, NewParameters)                      \
    X(parameters, 0, FreeParameters)                     \
    X(parameters, 0, SetParameter)                       \
    X(parameters, 0, GetParameter)                       \
    X(parameters, 0, FreeParameterValue)                 \
    X(parameters, 1, NewBus)                             \
    X(parameters, 1, FreeBus)                            \
    X(parameters, 1, SetInstanceBus)                     \
    X(parameters, 2, SetPresetManager)                   \
    X(instance, 0, InitProcess2)                         \
    X(instance, 0, ExitProcess)                          \
    X(instance, 0, StartUpdateThread)                    \
    X(instance, 0, WaitUpdateThreadReady)                \
    X(instance, 0, StopUpdateThread)                     \
    X(instance, 0, ProcessAudio)                         \
    X(instance, 0, ProcessAudio_Planar)                  \
    X(instance, 0, GetBufferIn)                          \
    X(instance, 0, GetBufferOut)                         \
    X(instance, 0, GetEstimatedDelay)                    \
    X(instance, 1, SaveState)                            \
    X(instance, 2, SetMetadata)                          \
    X(instance, 2, GetMetadataInfos)                     \
    X(instance, 2, FreeMetadataInfos)                    \
    X(instance, 3, PresetManager_InformChange)           \
    X(instance, 4, TerminateProcess)                     \
    X(instance, 5, InitProcess3)                         \
    X(instance, 5, GetProcessChunkFrames)                \
    X(client, 0, NewClient)                              \
    X(client, 0, DeleteClient)                           \
    X(client, 0, ProcessJson)                            \
    X(client, 0, FreeJsonAnswer)                         \
    X(webserver, 1, Webserver)                           \
    X(webserver, 1, Webserver_Stop)                      \
    X(webserver, 1, Webserver_Status)                    \
    X(webserver, 1, Webserver_tcp2)                      \
    X(convert, 0, AudioConvertFrom)                      \
    X(convert, 0, AudioConvertTo)                        \
    X(convert, 0, StereoToMono)                          \
    X(convert, 0, MonoToStereo)                          \
    X(convert, 0, StereoToMono_Planar)                   \
    X(convert, 0, MonoToStereo_Planar)                   \
    X(convert, 0, AudioMonoFromLiveStereo)               \
    X(convert, 0, AudioMonoToLiveStereo)                 \
    X(converter, 1, GetAudioConverter)                   \
    X(converter, 1, FreeAudioConverter)                  \
    X(converter, 1, AudioConverter_From)                 \
    X(converter, 1, AudioConverter_To)
