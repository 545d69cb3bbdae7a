#include <dlfcn.h>

#include "tests/reference/engine/engine_library.h"

namespace vdm::refengine::test {

std::unique_ptr<EngineLibrary> EngineLibrary::Open(const std::filesystem::path& file) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle == nullptr ? nullptr : std::unique_ptr<EngineLibrary>(new EngineLibrary(handle));
}

// Kept loaded, as the service does: unloading under sanitizers would lose their reports' symbols.
EngineLibrary::~EngineLibrary() = default;

void* EngineLibrary::Symbol(const std::string& name) const { return dlsym(handle_, name.c_str()); }

}  // namespace vdm::refengine::test
