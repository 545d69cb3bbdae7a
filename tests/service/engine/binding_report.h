// What a binding bound, as text the tests compare: the base names whose pointers stayed null.
#pragma once

#include <string>
#include <vector>

#include "service/engine/dyn_loader.h"

namespace vdm::test {

inline std::vector<std::string> UnboundFunctions(const tolvix::helper::CDynLoader& loader) {
    std::vector<std::string> names;
#define VDM_TEST_COLLECT_UNBOUND(group, name, ret, params) \
    if (loader.name() == nullptr) names.push_back(#name);
    TOLVIX_ENGINE_FUNCTIONS(VDM_TEST_COLLECT_UNBOUND)
#undef VDM_TEST_COLLECT_UNBOUND
    return names;
}

// "loaded prefix=<prefix> unbound=<name,name,...>" or "not loaded".
inline std::string BindingReport(const tolvix::helper::CDynLoader& loader, bool loaded) {
    if (!loaded) return "not loaded";
    std::string report = "loaded prefix=" + loader.Prefix() + " unbound=";
    const std::vector<std::string> unbound = UnboundFunctions(loader);
    for (std::size_t index = 0; index < unbound.size(); ++index) {
        report += (index ? "," : "") + unbound[index];
    }
    return report;
}

}  // namespace vdm::test
