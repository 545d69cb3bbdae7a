// vdm_engine_probe FILE: loads the engine library FILE the way the service does, from wherever the
// probe was copied and whatever folder it was started in, and prints what was bound (one line, see
// BindingReport). Exit code 0 when loaded, 1 when not.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/program_arguments.h"
#include "service/engine/dyn_loader.h"
#include "tests/service/engine/binding_report.h"

namespace {

int Run(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) return 2;
    const std::string& file = arguments[1];
    tolvix::helper::CDynLoader loader;
    const bool loaded = loader.Load(file);
    std::printf("%s\n", vdm::test::BindingReport(loader, loaded).c_str());
    return loaded ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return Run(vdm::platform::ProgramArguments(argc, argv)); }
#else
int main(int argc, char** argv) { return Run(vdm::platform::ProgramArguments(argc, argv)); }
#endif
