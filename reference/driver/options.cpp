/*
 * Turns the argument list into a CommandLine or an error text in one pass from left to right. The
 * pass ends early at the first bad argument or at a request for help. Whether list was mixed with
 * daemon options is checked only after the pass, because those options may follow it.
 */
#include "reference/driver/options.h"

#include <charconv>
#include <cstdint>

namespace vdm::vaudiod {

namespace {

// Accepts only a complete decimal number that fits 32 unsigned bits. from_chars takes no sign or
// leading blank here, and the end check rejects whatever it left unread: "250" gives 250 ms,
// "250ms" stops at the m and fails, and "4294967296" fails as out of range. Zero is accepted.
std::expected<std::chrono::milliseconds, std::string> ParseMilliseconds(const std::string& text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::unexpected("--removal-timeout-ms needs a number of milliseconds, not '" + text + "'");
    }
    return std::chrono::milliseconds(value);
}

}  // namespace

std::expected<CommandLine, std::string> ParseCommandLine(std::span<const std::string> arguments) {
    CommandLine line;
    bool daemonOption = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // Only the first argument can be list; in "--verbose list" it falls through to the unknown
        // argument error.
        if (argument == "list" && index == 0) {
            line.command = Command::list;
        } else if (argument == "--help" || argument == "-h") {
            line.command = Command::help;
            // Whatever follows stays unread, so "list --help --bogus" still gives help, while a
            // bad argument before it has already returned its error.
            return line;
        } else if (argument == "--free-run") {
            line.options.freeRun = daemonOption = true;
        } else if (argument == "--refuse-removal") {
            line.options.refuseRemoval = daemonOption = true;
        } else if (argument == "--verbose") {
            line.options.verbose = daemonOption = true;
        } else if (argument == "--removal-timeout-ms" || argument.starts_with("--removal-timeout-ms=")) {
            std::string value;
            // Anything longer than the bare name is the "=" form, the only other one this branch
            // lets in. With nothing after the "=", the value is empty and ParseMilliseconds
            // rejects it.
            if (argument.size() > std::string_view("--removal-timeout-ms").size()) {
                value = argument.substr(argument.find('=') + 1);
            } else if (index + 1 < arguments.size()) {
                // The next argument is consumed whatever it looks like, so "--removal-timeout-ms
                // --verbose" fails as a bad number.
                value = arguments[++index];
            } else {
                return std::unexpected(std::string("--removal-timeout-ms needs a number of milliseconds"));
            }
            auto timeout = ParseMilliseconds(value);
            if (!timeout) return std::unexpected(timeout.error());
            line.options.removalTimeout = *timeout;
            daemonOption = true;
        } else {
            return std::unexpected("unknown argument '" + argument + "'");
        }
    }
    // daemonOption records that an option was given, not that it changed anything: "list
    // --removal-timeout-ms 5000" is refused although 5000 is the default.
    if (line.command == Command::list && daemonOption) {
        return std::unexpected(std::string("list takes no options"));
    }
    return line;
}

std::string UsageText() {
    return "Usage: vdm-vaudiod [--free-run] [--removal-timeout-ms N] [--refuse-removal] [--verbose]\n"
           "       vdm-vaudiod list\n"
           "\n"
           "Runs the reference virtual audio driver in the foreground until interrupted: a device for\n"
           "every installed node of the hardware id Root\\VirtualAudioQuorvane, with its control file\n"
           "and its playback and recording endpoints (FIFOs of mono 48 kHz 32-bit float samples).\n"
           "\n"
           "  --free-run               reads complete at once, without the 48 kHz clock\n"
           "  --removal-timeout-ms N   how long a removal waits for the control file to close (5000)\n"
           "  --refuse-removal         refuse every removal while the control file is open\n"
           "  --verbose                transfer statistics when a client leaves or a device stops\n"
           "  list                     the devices of the system root and their state, then exit\n"
           "\n"
           "The system root is VDM_SYSROOT (default /).\n";
}

}  // namespace vdm::vaudiod
