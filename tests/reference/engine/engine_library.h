// Test fixture support: the engine library loaded for real (dlopen / LoadLibraryW), its functions
// looked up by their exported names.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "service/contracts/engine_api.h"
#include "tests/support/temporary_folder.h"

namespace vdm::refengine::test {

class EngineLibrary {
public:
    // Null when the file does not load.
    static std::unique_ptr<EngineLibrary> Open(const std::filesystem::path& file);
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    // Null when the library does not export the name.
    void* Symbol(const std::string& name) const;

private:
    explicit EngineLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

// Every function of the interface, bound by "quorvane_" + base name; null when missing.
struct EngineApi {
#define ENGINE_API_FIELD(group, name, ret, params) TolvixFn_##name name = nullptr;
    TOLVIX_ENGINE_FUNCTIONS(ENGINE_API_FIELD)
#undef ENGINE_API_FIELD
    TolvixFn_GetProcessInfo GetProcessInfo = nullptr;

    static EngineApi Bind(const EngineLibrary& library);
};

// The folder of the running test program, where the build puts the library and its variants.
std::filesystem::path BinaryFolder();
// "tolvix.quorvane.cl.so" / ".dll" in a folder.
std::filesystem::path EngineFile(const std::filesystem::path& folder);

// A fresh empty folder under the temporary folder, removed with the object.
class ScratchFolder : public vdm::test::TemporaryFolder {
public:
    ScratchFolder() : TemporaryFolder("vdm-engine-test") {}
    // UTF-8 text of a path inside, as the engine takes it.
    std::string Utf8(const std::filesystem::path& relative = {}) const;
};

}  // namespace vdm::refengine::test
