/*
 * Resolves the engine's exported functions into a table of typed pointers and builds the paths
 * used to find it: BinaryFolder feeds EngineFile, whose result EngineLibrary::Open loads and
 * EngineApi::Bind reads.
 */
#include "platform/core/dynamic_library.h"
#include "platform/core/process.h"
#include "tests/reference/engine/engine_library.h"

namespace vdm::refengine::test {

EngineApi EngineApi::Bind(const EngineLibrary& library) {
    EngineApi api;
#define ENGINE_API_BIND(group, name, ret, params) \
    api.name = reinterpret_cast<TolvixFn_##name>(library.Symbol("quorvane_" #name));
    TOLVIX_ENGINE_FUNCTIONS(ENGINE_API_BIND)
#undef ENGINE_API_BIND
    api.GetProcessInfo = reinterpret_cast<TolvixFn_GetProcessInfo>(library.Symbol(TOLVIX_PROCESS_INFO_EXPORT));
    return api;
}

std::filesystem::path BinaryFolder() { return vdm::platform::ExecutablePath().parent_path(); }

std::filesystem::path EngineFile(const std::filesystem::path& folder) {
    return folder / ("tolvix.quorvane.cl" + std::string(vdm::platform::kDynamicLibrarySuffix));
}

std::string ScratchFolder::Utf8(const std::filesystem::path& relative) const {
    // An empty argument yields the folder itself, because Path() / "" would append a trailing
    // separator. The char8_t bytes are then copied unchanged into a plain string.
    const std::u8string text = (relative.empty() ? Path() : Path() / relative).u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace vdm::refengine::test
