// A stand-in for vdm-service's device commands, placed as "vdm-service" in a test's own executable
// folder: the exit codes and outputs the real tool gives only rarely. It runs in its own folder (the
// device manager's working folder for it) and reads there:
//   behaviour.txt   line 1: the exit code; line 2: what -a prints (a key name; a line end written
//                   as the two characters \n); line 3: a product word, to create the printed key
//                   under its "instances" key (empty: create nothing)
// and appends its arguments, one call per line, to calls.txt there.
#include <fstream>
#include <iostream>
#include <string>

#include "platform/registry/registry.h"

int main(int argc, char** argv) {
    std::ofstream calls("calls.txt", std::ios::app);
    for (int index = 1; index < argc; ++index) calls << (index > 1 ? " " : "") << argv[index];
    calls << "\n";

    std::ifstream behaviour("behaviour.txt");
    std::string exitCode = "0";
    std::string printed;
    std::string product;
    std::getline(behaviour, exitCode);
    std::getline(behaviour, printed);
    std::getline(behaviour, product);
    std::string unescaped;
    for (std::size_t at = 0; at < printed.size(); ++at) {
        if (printed[at] == '\\' && at + 1 < printed.size() && printed[at + 1] == 'n') {
            unescaped += '\n';
            ++at;
        } else {
            unescaped += printed[at];
        }
    }
    printed = unescaped;
    if (argc > 1 && std::string(argv[1]) == "-a") {
        std::cout << printed << "\n";
        if (!product.empty()) {
            vdm::platform::RegistryKey key;
            (void)vdm::platform::RegistryKey::Root(vdm::platform::RegistryHive::localMachine)
                .Create("SOFTWARE\\TOLVIX\\" + product + ".drv\\instances\\" + printed, vdm::platform::kKeyAllAccess, key);
        }
    }
    return std::stoi(exitCode);
}
