/*
 * Loads the engine library through the Win32 loader and looks up its exports, keeping the HMODULE
 * as a plain void* so that the class declaration needs no windows.h.
 */
#include <windows.h>

#include "tests/reference/engine/engine_library.h"

namespace vdm::refengine::test {

std::unique_ptr<EngineLibrary> EngineLibrary::Open(const std::filesystem::path& file) {
    HMODULE module = LoadLibraryW(file.c_str());
    return module == nullptr ? nullptr : std::unique_ptr<EngineLibrary>(new EngineLibrary(module));
}

// Kept loaded, as the service does.
EngineLibrary::~EngineLibrary() = default;

void* EngineLibrary::Symbol(const std::string& name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name.c_str()));
}

}  // namespace vdm::refengine::test
