// The service's binding of the processing engine library: finds the library file, finds the
// prefix of its exported names and binds its functions group by group.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/dynamic_library.h"
#include "service/contracts/engine_api.h"

namespace tolvix::helper {

class CDynLoader {
public:
    CDynLoader() = default;
    // Only forgets the module: the library stays loaded while the process lives, since engine
    // threads and texts the engine handed out may outlive any one binding.
    virtual ~CDynLoader();
    CDynLoader(const CDynLoader&) = delete;
    CDynLoader& operator=(const CDynLoader&) = delete;

    // Loads the library `file` (UTF-8, with or without a folder) and binds its functions. true
    // when it was found and every function of the required groups was bound. Searched for, in
    // order: by the given path when it has a folder; beside the executable; in the current folder.
    bool Load(const std::string& file);
    bool IsLoaded() const { return loaded_; }
    // The prefix in front of every base name, e.g. "quorvane_" (empty before a load found it).
    const std::string& Prefix() const { return prefix_; }

    // One accessor per engine function, named by its base name: the bound pointer, or null when
    // the library does not export it (only possible in the optional groups once loaded).
#define TOLVIX_DECLARE_ACCESSOR(group, name, ret, params) \
    TolvixFn_##name name() const noexcept { return name##_; }
    TOLVIX_ENGINE_FUNCTIONS(TOLVIX_DECLARE_ACCESSOR)
#undef TOLVIX_DECLARE_ACCESSOR

private:
    bool FindPrefix(const std::string& file);
    bool BindFunctions();

    vdm::platform::LibraryHandle module_;
    bool loaded_ = false;
    std::string prefix_;
#define TOLVIX_DECLARE_POINTER(group, name, ret, params) TolvixFn_##name name##_ = nullptr;
    TOLVIX_ENGINE_FUNCTIONS(TOLVIX_DECLARE_POINTER)
#undef TOLVIX_DECLARE_POINTER
};

}  // namespace tolvix::helper
