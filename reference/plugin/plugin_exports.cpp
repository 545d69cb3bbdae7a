// The reference plugin's C interface: every function of plugin_api.h exported as
// "TOLVIX_Plugin_" + base name. It processes nothing; it is there so that the manager's catalogue
// has a plugin to show on a machine with only our reference components. Compile switches build
// the variants the manager's binding is tested against:
//   PLUGIN_NO_NAME     GetName missing (a required function)
//   PLUGIN_NO_FLAGS    GetFlags missing: the first of the optional set, so the manager binds none
//                      of the five functions after it either, although they are exported
#include <stdint.h>

#include <type_traits>

#include "service/contracts/plugin_api.h"

#if defined(_WIN32)
#define PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#define PLUGIN_FN(name) TOLVIX_Plugin_##name

// Every export is declared from the shared list and checked against its pointer type. A
// declaration alone exports nothing: a variant leaves functions out by not defining them.
#define PLUGIN_DECLARE(required, name, ret, params) PLUGIN_EXPORT ret TOLVIX_CALL PLUGIN_FN(name) params;
TOLVIX_PLUGIN_FUNCTIONS(PLUGIN_DECLARE)
#undef PLUGIN_DECLARE
#define PLUGIN_CHECK(required, name, ret, params)                                   \
    static_assert(std::is_same_v<decltype(&PLUGIN_FN(name)), TolvixPluginFn_##name>, \
                  "export " #name " does not match plugin_api.h");
TOLVIX_PLUGIN_FUNCTIONS(PLUGIN_CHECK)
#undef PLUGIN_CHECK

namespace {

constexpr const char* kName = "Tessel";
constexpr const char* kVersion = "1.0.0";
// A plugin of the reference engine's own shape: one mono input and output at 48000 Hz.
constexpr uint32_t kChannels = 1;
constexpr uint32_t kSampleRate = 48000;
// Flags and insert position are the plugin's own values; the manager reads neither.
constexpr uint32_t kFlags = 0;
constexpr uint32_t kInsertPosition = 0;

}  // namespace

PLUGIN_EXPORT const char* TOLVIX_CALL PLUGIN_FN(GetVersion)(void) { return kVersion; }
#ifndef PLUGIN_NO_NAME
PLUGIN_EXPORT const char* TOLVIX_CALL PLUGIN_FN(GetName)(void) { return kName; }
#endif
#ifndef PLUGIN_NO_FLAGS
PLUGIN_EXPORT uint32_t TOLVIX_CALL PLUGIN_FN(GetFlags)(void) { return kFlags; }
#endif
PLUGIN_EXPORT uint32_t TOLVIX_CALL PLUGIN_FN(GetChannelCount)(void) { return kChannels; }
PLUGIN_EXPORT uint32_t TOLVIX_CALL PLUGIN_FN(GetAudioInputCount)(void) { return 1; }
PLUGIN_EXPORT uint32_t TOLVIX_CALL PLUGIN_FN(GetAudioOutputCount)(void) { return 1; }
PLUGIN_EXPORT uint32_t TOLVIX_CALL PLUGIN_FN(GetSampleRate)(void) { return kSampleRate; }
PLUGIN_EXPORT uint32_t TOLVIX_CALL PLUGIN_FN(GetInsertPosition)(void) { return kInsertPosition; }
