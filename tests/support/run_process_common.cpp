/*
 * Builds program paths and argument lists, hands one kind of run on to RunProcess, and tidies
 * captured text, with no direct system calls.
 */
#include "tests/support/run_process.h"

#include "platform/core/process.h"

namespace vdm::test {

std::filesystem::path BuiltProgram(const std::string& name) {
    return platform::ExecutablePath().parent_path() / (name + std::string(platform::kExecutableSuffix));
}

std::vector<std::string> CommandLine(const std::string& argument0, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{argument0};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

ProcessResult RunAsNobody(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    const std::string nobody = std::to_string(kNobody);
    // The first entry is setpriv's own argument 0. Unlike for RunProcess, `arguments` holds no
    // program name here, since setpriv passes the path on as the name.
    std::vector<std::string> all{"setpriv", "--reuid=" + nobody, "--regid=" + nobody, "--clear-groups",
                                 program.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunProcess("/usr/bin/setpriv", all);
}

std::string NormalizeNewlines(std::string text) {
    std::string::size_type to = 0;
    for (std::string::size_type from = 0; from < text.size(); ++from) {
        if (text[from] == '\r' && from + 1 < text.size() && text[from + 1] == '\n') continue;
        // `to` never passes `from`, so the text can be compacted in place.
        text[to++] = text[from];
    }
    text.resize(to);
    return text;
}

}  // namespace vdm::test
