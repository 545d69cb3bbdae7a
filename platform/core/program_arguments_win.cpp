/*
 * Converts the wide arguments to UTF-8 one by one and in order, so the result has argc entries,
 * program name first.
 */
#include "platform/core/program_arguments.h"

#include "platform/core/text.h"

namespace vdm::platform {

std::vector<std::string> ProgramArguments(int argc, const wchar_t* const* argv) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int index = 0; index < argc; ++index) arguments.push_back(ToUtf8(argv[index]));
    return arguments;
}

}  // namespace vdm::platform
