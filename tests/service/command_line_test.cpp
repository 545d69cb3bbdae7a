// The option parser against the tool's own option table: the options it yields, in order, and the
// diagnostics it writes, for the argument forms and mistakes users make.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "service/command_line.h"
#include "service/program_entry.h"
#include "tests/support/environment_scope.h"

namespace vdm::service {
namespace {

// What one run of the parser produced. The diagnostics are joined into one text, so their order
// and line ends are compared too.
struct ParseRun {
    std::vector<ParsedOption> yielded;
    std::string diagnostics;
};

// Runs the parser to its end over one command line. The tool's own long options are the default;
// the tests of the matching rules pass small tables instead, and the short options stay the same.
ParseRun Parse(const std::vector<std::string>& afterProgramName, std::span<const LongOption> longOptions = kLongOptions,
               bool posixlyCorrect = false) {
    // POSIXLY_CORRECT for this case only.
    vdm::test::EnvironmentScope environment;
    // Set is called in both cases and before the parser exists, so a value inherited from the
    // shell that runs the tests does not decide the result.
    EXPECT_TRUE(environment.Set("POSIXLY_CORRECT", posixlyCorrect ? std::optional<std::string>("1") : std::nullopt));
    // The first word is the program name and is not parsed: the case without further words yields
    // nothing.
    std::vector<std::string> words{"prog"};
    words.insert(words.end(), afterProgramName.begin(), afterProgramName.end());
    // Declared before the parser, whose callback holds a reference to it.
    ParseRun run;
    // The callback adds no separator, so the line ends in the expected texts have to come from the
    // parser.
    OptionParser parser(words, kShortOptions, longOptions, "prog",
                        [&run](std::string_view line) { run.diagnostics.append(line); });
    while (std::optional<ParsedOption> option = parser.Next()) {
        run.yielded.push_back(std::move(*option));
        // A parser that stops advancing would loop here forever. The longest case yields three
        // options, so 64 leaves ample room.
        if (run.yielded.size() > 64) {
            ADD_FAILURE() << "the parser does not come to an end";
            break;
        }
    }
    // Asking once more must not start again at the first word.
    EXPECT_EQ(parser.Next(), std::nullopt) << "an exhausted parser yields nothing more";
    return run;
}

// No argument is nullopt, which is different from the empty argument of "--remove-device=".
ParsedOption Opt(char option) { return {option, std::nullopt}; }
ParsedOption Opt(char option, std::string argument) { return {option, std::move(argument)}; }

// Turns the options into one line, so that a failed comparison can be read: v followed by r with
// "ID" becomes " v r[ID]". An empty argument shows as "r[]" and therefore still differs from a
// plain "r".
std::string Describe(const std::vector<ParsedOption>& options) {
    std::string text;
    for (const ParsedOption& option : options) {
        text.append(" ").push_back(option.option);
        if (option.argument) {
            text.append("[").append(*option.argument).append("]");
        }
    }
    return text;
}

// One command line without the program name, and what it must give. A mistake appears in both
// results, as '?' among the options and as a line in the diagnostics.
struct ParseCase {
    const char* name;
    std::vector<std::string> words;
    bool posixlyCorrect;
    std::vector<ParsedOption> expected;
    std::string diagnostics;
};

TEST(OptionParser, YieldsOptionsAndDiagnosticsLikeTheCommonLongOptionConventions) {
    // Three rules are easy to break here. An option that needs an argument takes the rest of its
    // word, or else the next word whatever it looks like: "-vrall" gives v and r[all], and in "-r
    // -- -v" the "--" is the argument, so -v is still parsed. A long name is matched before its
    // argument is looked at, so "--ver=3" is reported as ambiguous and not for its argument.
    // Diagnostics repeat what was typed, "remove" and not "remove-device"; the part from = on is
    // kept just for an unknown name.
    const std::vector<ParseCase> cases{
        // Short options, alone and grouped.
        {"nothing", {}, false, {}, ""},
        {"separate short options", {"-v", "-e", "-D"}, false, {Opt('v'), Opt('e'), Opt('D')}, ""},
        {"grouped short options", {"-vvD"}, false, {Opt('v'), Opt('v'), Opt('D')}, ""},
        // The required argument of -r: same word, next word, next word even when it looks like an option.
        {"argument in the same word", {"-rID"}, false, {Opt('r', "ID")}, ""},
        {"argument as the next word", {"-r", "ID", "-v"}, false, {Opt('r', "ID"), Opt('v')}, ""},
        {"next word taken although it begins with -", {"-r", "-x"}, false, {Opt('r', "-x")}, ""},
        {"next word taken although it is --", {"-r", "--", "-v"}, false, {Opt('r', "--"), Opt('v')}, ""},
        {"argument ends a group", {"-vrall"}, false, {Opt('v'), Opt('r', "all")}, ""},
        {"argument after a group", {"-vr", "all"}, false, {Opt('v'), Opt('r', "all")}, ""},
        // Long options and their arguments.
        {"long options", {"--verbose", "--event-log", "--service"}, false, {Opt('v'), Opt('e'), Opt('G')}, ""},
        {"long argument after =", {"--remove-device=ID"}, false, {Opt('r', "ID")}, ""},
        {"long argument as the next word", {"--remove-device", "-v"}, false, {Opt('r', "-v")}, ""},
        {"empty long argument", {"--remove-device="}, false, {Opt('r', "")}, ""},
        {"argument keeps further =", {"--remove-device=a=b"}, false, {Opt('r', "a=b")}, ""},
        // Unique prefixes.
        {"unique prefix", {"--verb"}, false, {Opt('v')}, ""},
        {"unique prefix with argument", {"--rem=all"}, false, {Opt('r', "all")}, ""},
        {"prefix of the install options is ambiguous", {"--install"}, false, {Opt('?')},
         "prog: ambiguous option -- install\n"},
        {"longer prefix decides", {"--install-s"}, false, {Opt('I')}, ""},
        {"ambiguous prefix", {"--ver"}, false, {Opt('?')}, "prog: ambiguous option -- ver\n"},
        {"ambiguous prefix names the text before =", {"--ver=3"}, false, {Opt('?')},
         "prog: ambiguous option -- ver\n"},
        // Mistakes: each is diagnosed once, yields '?', and parsing goes on.
        {"unknown short option", {"-x"}, false, {Opt('?')}, "prog: unknown option -- x\n"},
        {"unknown short option inside a group", {"-vxv"}, false, {Opt('v'), Opt('?'), Opt('v')},
         "prog: unknown option -- x\n"},
        {"colon is no option", {"-:"}, false, {Opt('?')}, "prog: unknown option -- :\n"},
        {"dash inside a group is no option", {"-v-"}, false, {Opt('v'), Opt('?')}, "prog: unknown option -- -\n"},
        {"unknown long option", {"--bogus"}, false, {Opt('?')}, "prog: unknown option -- bogus\n"},
        {"unknown long option names the whole text", {"--bogus=1"}, false, {Opt('?')},
         "prog: unknown option -- bogus=1\n"},
        {"missing short argument", {"-v", "-r"}, false, {Opt('v'), Opt('?')},
         "prog: option requires an argument -- r\n"},
        {"missing argument at the end of a group", {"-vr"}, false, {Opt('v'), Opt('?')},
         "prog: option requires an argument -- r\n"},
        {"missing long argument", {"--remove-device"}, false, {Opt('?')},
         "prog: option requires an argument -- remove-device\n"},
        {"missing long argument names the text as typed", {"--remove"}, false, {Opt('?')},
         "prog: option requires an argument -- remove\n"},
        {"argument for an option without one", {"--help=x"}, false, {Opt('?')},
         "prog: option doesn't take an argument -- help\n"},
        {"argument for a prefix without one", {"--he=x"}, false, {Opt('?')},
         "prog: option doesn't take an argument -- he\n"},
        {"parsing goes on after a mistake", {"-x", "--bogus", "-D"}, false, {Opt('?'), Opt('?'), Opt('D')},
         "prog: unknown option -- x\nprog: unknown option -- bogus\n"},
        // Words that are not options, and the end of the options.
        {"words that are not options are passed over", {"word", "-v", "other", "-D"}, false, {Opt('v'), Opt('D')},
         ""},
        {"a lone dash is not an option", {"-", "-v"}, false, {Opt('v')}, ""},
        {"-- ends the options", {"-v", "--", "-D", "-x"}, false, {Opt('v')}, ""},
        {"POSIXLY_CORRECT stops at the first word", {"-v", "word", "-D", "-x"}, true, {Opt('v')}, ""},
        {"POSIXLY_CORRECT stops at a lone dash", {"-", "-x"}, true, {}, ""},
        {"POSIXLY_CORRECT still takes the argument word", {"-r", "word", "-v"}, true, {Opt('r', "word"), Opt('v')},
         ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseRun run = Parse(c.words, kLongOptions, c.posixlyCorrect);
        // Compared as text, which covers order, number and arguments in one step.
        EXPECT_EQ(Describe(run.yielded), Describe(c.expected));
        // The whole text must match, so a mistake that is reported twice fails as well.
        EXPECT_EQ(run.diagnostics, c.diagnostics);
    }
}

TEST(OptionParser, ExactLongNameWinsOverLongerNamesItPrefixes) {
    // The exact name comes last, after two names it would be an ambiguous prefix of.
    static constexpr std::array<LongOption, 3> options{{
        {"verbose", ArgumentKind::none, 'v'},
        {"verbatim", ArgumentKind::required, 'r'},
        {"verb", ArgumentKind::none, 'b'},
    }};
    // The same layout as ParseCase without the name and the environment switch; the first word
    // names the case.
    struct Case {
        std::vector<std::string> words;
        std::vector<ParsedOption> expected;
        std::string diagnostics;
    };
    // "--verb" begins all three names but equals the last, which decides. "--verbo" and "--verba"
    // each fit one name. "--ver" equals none and fits three different options, so it is ambiguous.
    // "--verb=x" stays with the exact name and is refused, although "verbatim" would have taken
    // the argument.
    const std::vector<Case> cases{
        {{"--verb"}, {Opt('b')}, ""},
        {{"--verbo"}, {Opt('v')}, ""},
        {{"--verba=x"}, {Opt('r', "x")}, ""},
        {{"--ver"}, {Opt('?')}, "prog: ambiguous option -- ver\n"},
        {{"--verb=x"}, {Opt('?')}, "prog: option doesn't take an argument -- verb\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.front());
        // This table replaces the tool's long options completely, so its names cannot add to the
        // matches.
        const ParseRun run = Parse(c.words, options);
        EXPECT_EQ(Describe(run.yielded), Describe(c.expected));
        EXPECT_EQ(run.diagnostics, c.diagnostics);
    }
}

// Ambiguity depends on what the matching names yield and not on how many there are. "--colo"
// begins both spellings, but both give 'c' without an argument, so either may be taken. The names
// starting with "install" in the tool's table differ in what they yield, and there the same
// situation is an error.
TEST(OptionParser, TwoLongNamesOfTheSameOptionAreNotAmbiguous) {
    static constexpr std::array<LongOption, 2> options{{
        {"colour", ArgumentKind::none, 'c'},
        {"color", ArgumentKind::none, 'c'},
    }};
    const ParseRun run = Parse({"--colo"}, options);
    EXPECT_EQ(Describe(run.yielded), Describe({Opt('c')}));
    EXPECT_EQ(run.diagnostics, "");
}

}  // namespace
}  // namespace vdm::service
