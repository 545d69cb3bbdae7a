/*
 * Runs the built vdm-service with the program's own folder as working directory, so relative names
 * resolve beside it.
 */
#include "tests/support/service_tool.h"

namespace vdm::test {

ProcessResult RunServiceTool(const std::vector<std::string>& arguments) {
    const std::filesystem::path program = BuiltProgram("vdm-service");
    ProcessOptions options;
    options.workingDirectory = program.parent_path();
    return RunProcess(program, CommandLine("vdm-service", arguments), options);
}

}  // namespace vdm::test
