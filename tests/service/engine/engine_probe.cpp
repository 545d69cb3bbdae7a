// vdm_engine_probe FILE: loads the engine library FILE the way the service does, from wherever the
// probe was copied and whatever folder it was started in, and prints what was bound (one line, see
// BindingReport). Exit code 0 when loaded, 1 when not.
#include <cstdio>
#include <string>

#include "service/engine/dyn_loader.h"
#include "tests/service/engine/binding_report.h"

#ifdef _WIN32
#include <cwchar>

#include "platform/win/utf16.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const std::string file = vdm::platform::ToUtf8(argv[1]);
#else
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string file = argv[1];
#endif
    tolvix::helper::CDynLoader loader;
    const bool loaded = loader.Load(file);
    std::printf("%s\n", vdm::test::BindingReport(loader, loaded).c_str());
    return loaded ? 0 : 1;
}
