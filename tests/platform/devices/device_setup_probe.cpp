// Runs one device call in a process of its own and prints its outcome, for the tests that need
// another user or several processes at once:
//   install <inf> | update <inf> | create <inf> | prompt
// prints "ok <value>" or "error <code>" and exits 0.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/devices/device_setup.h"
#include "tests/platform/devices/device_steps.h"

namespace {

template <typename Result>
int Print(const Result& result, const std::string& value) {
    if (result) {
        std::printf("ok %s\n", value.c_str());
    } else {
        std::printf("error %d\n", result.error().code());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vdm;
    const std::string command = argc > 1 ? argv[1] : "";
    const std::filesystem::path inf = argc > 2 ? argv[2] : "";
    if (command == "install") {
        const auto result = platform::InstallDriverPackage(inf);
        return Print(result, "");
    }
    if (command == "update") {
        const auto result = platform::UpdateDriverForDevices(test::kHardwareId, inf);
        return Print(result, "");
    }
    if (command == "create") {
        const auto result = test::CreateNode(inf);
        return Print(result, result ? *result : "");
    }
    if (command == "prompt") {
        platform::PromptForReboot();
        return 0;
    }
    std::fprintf(stderr, "usage: vdm_device_setup_probe install|update|create <inf> | prompt\n");
    return 2;
}
