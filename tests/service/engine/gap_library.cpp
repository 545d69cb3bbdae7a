// A library for the binding's group rule only: it exports its process information (prefix
// "gap_") and names with gaps inside optional groups, so that functions after a gap are present
// yet must stay unbound. The exports are never called; only their names matter.
#include "service/contracts/engine_api.h"

#ifdef _WIN32
#define GAP_EXPORT extern "C" __declspec(dllexport)
#else
#define GAP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#define GAP_FUNCTION(name) \
    GAP_EXPORT void gap_##name() {}

// The required groups in full.
#define GAP_IN_G1(name) GAP_FUNCTION(name)
#define GAP_IN_G2(name)
#define GAP_IN_G3(name) GAP_FUNCTION(name)
#define GAP_IN_G4(name)
#define GAP_IN_G5(name)
#define GAP_IN_G6(name)
#define GAP_IN_G7(name)
#define GAP_IN_G8(name)
#define GAP_REQUIRED(group, name, ret, params) GAP_IN_##group(name)
TOLVIX_ENGINE_FUNCTIONS(GAP_REQUIRED)

// G2 without its first function: nothing of it binds.
GAP_FUNCTION(Webserver_tcp2)
GAP_FUNCTION(Webserver)
GAP_FUNCTION(Webserver_Stop)
GAP_FUNCTION(Webserver_Status)
// G4 with a gap after its second function: InitProcess3 is exported but stays unbound.
GAP_FUNCTION(SetMetadata)
GAP_FUNCTION(GetMetadataInfos)
GAP_FUNCTION(SetPresetManager)
GAP_FUNCTION(PresetManager_InformChange)
GAP_FUNCTION(GetPossibleChunkSizeInFrames)
GAP_FUNCTION(GetProcessChunkFrames)
GAP_FUNCTION(InitProcess3)
// G6 complete after the missing G5: one group's end does not end the next.
GAP_FUNCTION(SetMetadataMulti)
// G8 without SetInstanceTracing.
GAP_FUNCTION(SetInstanceTracingProcessActivity)

namespace {
const TolvixProcessInfo kProcessInfo{sizeof(TolvixProcessInfo), "GAP", "gap_", "0"};
}

GAP_EXPORT const TolvixProcessInfo* TOLVIX_GetProcessInfo() { return &kProcessInfo; }
