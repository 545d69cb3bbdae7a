/*
 * The C interface of the engine's plugin libraries, which the manager loads only to show their
 * names and versions; the reference plugin implements it.
 *
 * Names. Every function is exported as "TOLVIX_Plugin_" followed by its base name, whatever the
 * library's file name.
 *
 * Binding. GetVersion and GetName are required: a library without one of them is refused. The
 * other six form one optional set bound in order until its first missing function; that function
 * and the rest of the set stay unbound.
 *
 * Ownership. The texts of GetVersion and GetName stay the library's.
 * Values. The flags and insert positions are the plugin's own; the manager reads neither.
 */
#ifndef VDM_SERVICE_CONTRACTS_PLUGIN_API_H
#define VDM_SERVICE_CONTRACTS_PLUGIN_API_H

#include <stdint.h>

#include "service/contracts/engine_api.h" /* TOLVIX_CALL */

#ifdef __cplusplus
extern "C" {
#endif

#define TOLVIX_PLUGIN_PREFIX "TOLVIX_Plugin_"

/* X(required: 1 or 0, base name, return type, parameter list), in binding order. */
#define TOLVIX_PLUGIN_FUNCTIONS(X)                  \
    X(1, GetVersion, const char*, (void))          \
    X(1, GetName, const char*, (void))             \
    X(0, GetFlags, uint32_t, (void))               \
    X(0, GetChannelCount, uint32_t, (void))        \
    X(0, GetAudioInputCount, uint32_t, (void))     \
    X(0, GetAudioOutputCount, uint32_t, (void))    \
    X(0, GetSampleRate, uint32_t, (void))          \
    X(0, GetInsertPosition, uint32_t, (void))

/* One pointer type per function: TolvixPluginFn_<base name>. */
#define TOLVIX_DECLARE_PLUGIN_FN_TYPE(required, name, ret, params) typedef ret(TOLVIX_CALL* TolvixPluginFn_##name) params;
TOLVIX_PLUGIN_FUNCTIONS(TOLVIX_DECLARE_PLUGIN_FN_TYPE)
#undef TOLVIX_DECLARE_PLUGIN_FN_TYPE

#ifdef __cplusplus
}
#endif

#endif /* VDM_SERVICE_CONTRACTS_PLUGIN_API_H */
