#include "service/engine/dyn_loader.h"

namespace tolvix::helper {

CDynLoader::~CDynLoader() = default;

bool CDynLoader::Load(const std::string& /*file*/) {
    // The binding of the engine's functions arrives with the engine; until then nothing loads.
    loaded_ = false;
    return loaded_;
}

bool CDynLoader::IsLoaded() const { return loaded_; }

}  // namespace tolvix::helper
