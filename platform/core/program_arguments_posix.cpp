/*
 * Copies the argc strings of argv, program name included, into strings the caller owns.
 */
#include "platform/core/program_arguments.h"

namespace vdm::platform {

std::vector<std::string> ProgramArguments(int argc, const char* const* argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace vdm::platform
