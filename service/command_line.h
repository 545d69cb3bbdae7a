// The long-option parser of the command-line tool: the common getopt_long conventions, written
// out so that both targets behave and word their diagnostics the same way.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vdm::service {

enum class ArgumentKind { none, required };

struct LongOption {
    std::string_view name;  // without "--"
    ArgumentKind argument;
    char shortName;         // what the parser yields for it
};

// One option the parser yielded: its character ('?' for every error), and its argument when one
// reached it (an empty text is an argument too: "--remove-device=").
struct ParsedOption {
    char option;
    std::optional<std::string> argument;

    friend bool operator==(const ParsedOption&, const ParsedOption&) = default;
};

// Receives each diagnostic line whole ("<program name>: <message>\n").
using DiagnosticSink = std::function<void(std::string_view)>;

// Walks the words after the program name, one option per call of Next().
// - Short options may be grouped ("-vv"); a required argument follows in the same word or is the
//   next word, even when that word begins with "-". The short-option string uses ':' after a
//   letter that takes an argument.
// - Long options match by unique prefix, an exact match always wins; "--name=value" or
//   "--name value".
// - Words that are not options are passed over (they are ignored); with POSIXLY_CORRECT set in the
//   environment parsing stops at the first one. "--" ends the options.
// - Diagnostics go to the sink (standard error by default) as "<program name>: <message>\n" and
//   yield '?'.
class OptionParser {
public:
    OptionParser(std::span<const std::string> words, std::string_view shortOptions,
                 std::span<const LongOption> longOptions, std::string programName,
                 DiagnosticSink diagnostics = {});

    // The next option, or nothing when the options are exhausted (and from then on).
    std::optional<ParsedOption> Next();

private:
    std::optional<ParsedOption> NextLong(std::string_view text);
    std::optional<ParsedOption> NextShort();
    // Steps to the next word that holds options; false when there is none left.
    bool FindOptionWord();
    ParsedOption Error(std::string_view message, std::string_view subject) const;

    std::span<const std::string> words_;
    std::string_view shortOptions_;
    std::span<const LongOption> longOptions_;
    std::string programName_;
    DiagnosticSink diagnostics_;
    bool posixlyCorrect_;
    bool exhausted_ = false;
    std::size_t index_ = 1;       // next word to look at (word 0 is the program name)
    std::size_t groupOffset_ = 0; // position inside a group of short options, 0 when none
};

}  // namespace vdm::service
