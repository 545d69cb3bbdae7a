// Runs one device key step as the tool's commands do, so that tests see its real standard output,
// standard error and result: "add <device key name>" or "remove <device key name | all>". Exit code
// 0 when the step went through, 1 when it refused or failed, 2 for a wrong command line.
#include <string_view>

#include "service/config/device_key_steps.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string_view command = argv[1];
    if (command == "add") return vdm::service::CreateDeviceKey(argv[2]) ? 0 : 1;
    if (command == "remove") return vdm::service::DeleteDeviceKeysAndFolders(argv[2]) ? 0 : 1;
    return 2;
}
