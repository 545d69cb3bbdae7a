/*
 * Builds the texts and word lists for starting other programs, without starting anything itself.
 */
#include "platform/desktop/shell_launch.h"

#include <array>

namespace vdm::platform {

std::string EventViewerParameters(std::string_view source) {
    return "/c:application /f:\"*[System[Provider[@Name='" + std::string(source) + "']]]\"";
}

// Quotes have no special meaning: `-n "a b"` gives the three words `-n`, `"a` and `b"`. Runs of
// blanks give no empty words.
std::vector<std::string> SplitArguments(const std::string& arguments) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : arguments) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::vector<std::string> ElevatedStartCommand(const std::filesystem::path& executable, const std::string& arguments,
                                              const std::function<std::optional<std::string>(std::string_view)>& getEnv) {
    static constexpr std::array<std::string_view, 5> kPassed = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                                                "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};
    // The order matters: env takes the NAME=value words first, then the program, and hands the
    // remaining words to it.
    std::vector<std::string> command = {"pkexec", "env"};
    for (const std::string_view name : kPassed) {
        if (const auto value = getEnv(name); value && !value->empty()) command.push_back(std::string(name) + "=" + *value);
    }
    command.push_back(executable.string());
    for (std::string& word : SplitArguments(arguments)) command.push_back(std::move(word));
    return command;
}

}  // namespace vdm::platform
