/*
 * Turns the program's arguments into a HostOptions value, or into a one-line reason why they are
 * wrong, and builds the usage text. ParseHostOptions starts from the defaults in HostOptions,
 * walks the list once and stops at the first bad argument; numbers go through ParseNumber. Rules
 * that concern several options together are checked after the walk, so the order of the arguments
 * does not matter to them.
 */
#include "reference/engine/host/host_options.h"

#include <charconv>

namespace vdm::refengine::host {
namespace {

// The whole text must be the number: "80a" parses as 80 but fails because the end is not reached,
// and an empty text fails too. For an unsigned type "-1" is refused by from_chars itself, and
// "70000" as a port parses but exceeds the maximum. On failure `value` keeps what it had.
template <class Number>
bool ParseNumber(const std::string& text, Number minimum, Number maximum, Number& value) {
    Number parsed{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || parsed < minimum || parsed > maximum) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

ParsedOptions ParseHostOptions(const std::vector<std::string>& arguments) {
    HostOptions options;
    // Index 0 is the program name. An empty list skips the loop and ends at the missing folder
    // below.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Advances the loop's own index, so the walk does not see the value as an option. The next
        // argument is taken whatever it looks like: "--name --silence" sets the name to
        // "--silence". `argument` still refers to the option itself, which the port message below
        // relies on.
        const auto value = [&](std::string& into) {
            if (i + 1 >= arguments.size()) {
                return false;
            }
            into = arguments[++i];
            return true;
        };
        std::string text;
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--silence") {
            options.silence = true;
        } else if (argument == "--print-url") {
            options.printUrl = true;
        } else if (argument == "--folder") {
            if (!value(options.folder) || options.folder.empty()) {
                return {std::nullopt, "--folder needs a folder"};
            }
        } else if (argument == "--name") {
            // An empty text is accepted here, unlike for the folder and the library.
            if (!value(options.name)) {
                return {std::nullopt, "--name needs a text"};
            }
        } else if (argument == "--library") {
            if (!value(options.library) || options.library.empty()) {
                return {std::nullopt, "--library needs a file"};
            }
        } else if (argument == "--http-port" || argument == "--https-port") {
            uint32_t& port = argument == "--http-port" ? options.httpPort : options.httpsPort;
            if (!value(text) || !ParseNumber<uint32_t>(text, 0, 65535, port)) {
                return {std::nullopt, argument + " needs a port from 0 to 65535"};
            }
        } else if (argument == "--log-level") {
            if (!value(text) || !ParseNumber<int32_t>(text, 0, 10, options.logSeverity)) {
                return {std::nullopt, "--log-level needs a severity from 0 (none) to 10 (debug)"};
            }
        } else {
            return {std::nullopt, "unknown argument " + argument};
        }
    }
    // Help lifts the rules for the options as a whole, so "--help" alone succeeds; an unknown
    // argument or a bad value beside it still fails in the loop.
    if (!options.help && options.folder.empty()) {
        return {std::nullopt, "--folder is required"};
    }
    if (!options.help && options.httpPort == 0 && options.httpsPort == 0) {
        return {std::nullopt, "--http-port and --https-port are both 0: nothing to serve"};
    }
    return {options, {}};
}

// The defaults in this text are written out by hand and must change together with those in
// HostOptions.
std::string HostUsage(const std::string& program) {
    return "Usage: " + program + R"( --folder DIR [options]

Runs one instance of the reference engine as a host would: loads the engine library, creates the
instance in DIR, starts its web server on 127.0.0.1 and feeds it audio at real time (480 frames
every 10 ms) until Ctrl+C or SIGTERM.

Options:
  --folder DIR       the instance's storage folder (created when missing)
  --http-port N      the HTTP port (default 8080; 0: none)
  --https-port N     the HTTPS port (default 0: none); the certificate and key are the PEM
                     files named by SSL_CERTIFICATE_PATH and SSL_PRIVATE_PATH
  --name TEXT        the processor name the page shows (default: the one saved in DIR)
  --library FILE     the engine library (default: the one beside this program)
  --silence          feed silence instead of the test tone with its slow level sweep
  --print-url        print only the page's address, one line per listener, on standard output
  --log-level N      the engine's log up to severity N on standard error (default 4: info)
  --help             this text

Environment:
  VDM_ENGINE_PASSWORD  when set, the administrator account "admin" is set up with this password
                       (visitors may read); the page's log-in form then accepts it
)";
}

}  // namespace vdm::refengine::host
