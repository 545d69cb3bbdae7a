/*
 * Turns the program's words into an Options record through CLI11, or into a text and exit code
 * that end the start. The flags are bound to a local record that the parser fills in place, and
 * the parser's exceptions become results here, so a caller checks whether options is set.
 */
#include "vdm/app/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>

namespace vdm::app {

ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
    const std::string program =
        arguments.empty() ? std::string("vdm-manager") : std::filesystem::path(arguments.front()).filename().string();
    CLI::App app{"", program};
    app.set_help_flag("-h,--help", "Show help");
    Options options;
    app.add_flag("-m,--minimize", options.minimize, "Start application minimize");
    app.add_flag("-t,--disabletray", options.disableTray, "Disable tray icon");
    app.add_flag("-a,--admin", options.admin, "Start as admin");
    // Bound to an int, the flag counts: -vv gives 2, and LogThreshold then returns 4 + 2 = 6.
    app.add_flag("-v,--verbose", options.verbose, "Be more verbose");
    app.add_flag("--browser", options.browser, "Serve the pages to a local browser instead of opening a window");
    // Flags take no values: "--minimize=false" is as unknown as any other word.
    for (CLI::Option* option : app.get_options()) {
        if (option->get_name() != "--help") option->disable_flag_override();
    }

    // CLI11 takes the words after the program's name, last one first.
    std::vector<std::string> words(arguments.size() > 1 ? arguments.begin() + 1 : arguments.end(), arguments.end());
    std::reverse(words.begin(), words.end());
    try {
        app.parse(words);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a ParseError, so it has to be caught first; otherwise -h would end
        // with exit code 1.
        return {std::nullopt, 0, app.help()};
    } catch (const CLI::ParseError& error) {
        return {std::nullopt, 1, std::string(error.what()) + "\n" + app.help()};
    }
    return {options, 0, {}};
}

}  // namespace vdm::app
