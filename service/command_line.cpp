/*
 * Turns the program's words into options, one for each Next() call, and carries the position
 * between calls in index_ and groupOffset_. Next() finds a word with options and hands it to
 * NextLong() or NextShort(); a group such as "-vv" stays current until its last letter is read. An
 * argument in its own word is consumed by moving index_ past it, so it is not scanned as an
 * option. A bad option yields '?' through Error(), and the following call carries on behind it.
 */
#include "service/command_line.h"

#include <utility>

#include "platform/core/console.h"
#include "platform/core/environment.h"

namespace vdm::service {
namespace {

// A word holds options when it begins with "-" and is more than that; "--" alone ends them.
bool HoldsOptions(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

}  // namespace

// words_, shortOptions_ and longOptions_ are views, so what they refer to must outlive the parser.
// The environment is asked once here; a later change does not affect an existing parser.
OptionParser::OptionParser(std::span<const std::string> words, std::string_view shortOptions,
                           std::span<const LongOption> longOptions, std::string programName,
                           DiagnosticSink diagnostics)
    : words_(words),
      shortOptions_(shortOptions),
      longOptions_(longOptions),
      programName_(std::move(programName)),
      diagnostics_(diagnostics ? std::move(diagnostics) : DiagnosticSink(platform::WriteStderr)),
      posixlyCorrect_(platform::GetEnv("POSIXLY_CORRECT").has_value()) {}

std::optional<ParsedOption> OptionParser::Next() {
    if (exhausted_) {
        return std::nullopt;
    }
    if (groupOffset_ == 0) {
        if (!FindOptionWord()) {
            exhausted_ = true;
            return std::nullopt;
        }
        const std::string_view word = words_[index_];
        if (word.starts_with("--")) {
            // Step past the word first: NextLong() takes a separate argument from words_[index_].
            ++index_;
            return NextLong(word.substr(2));
        }
        groupOffset_ = 1;
    }
    return NextShort();
}

bool OptionParser::FindOptionWord() {
    for (; index_ < words_.size(); ++index_) {
        const std::string& word = words_[index_];
        if (word == "--") {
            return false;
        }
        if (HoldsOptions(word)) {
            return true;
        }
        if (posixlyCorrect_) {
            return false;
        }
    }
    return false;
}

std::optional<ParsedOption> OptionParser::NextLong(std::string_view text) {
    // Only the first '=' splits, so "--name=a=b" has the value "a=b"; without one, substr(0, npos)
    // keeps the whole text as the name.
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    std::optional<std::string> value;
    if (equals != std::string_view::npos) {
        value.emplace(text.substr(equals + 1));
    }

    const LongOption* match = nullptr;
    bool ambiguous = false;
    for (const LongOption& option : longOptions_) {
        if (!option.name.starts_with(name)) {
            continue;
        }
        if (option.name.size() == name.size()) {
            match = &option;
            ambiguous = false;
            break;
        }
        // The loop goes on after a prefix match, because a later exact name still has to win and
        // clear the ambiguity.
        if (match == nullptr) {
            match = &option;
        } else if (match->shortName != option.shortName || match->argument != option.argument) {
            // Two names for the same option are not ambiguous; two different options are.
            ambiguous = true;
        }
    }

    if (match == nullptr) {
        return Error("unknown option -- ", text);
    }
    if (ambiguous) {
        return Error("ambiguous option -- ", name);
    }
    if (match->argument == ArgumentKind::none) {
        if (value) {
            return Error("option doesn't take an argument -- ", name);
        }
        return ParsedOption{match->shortName, std::nullopt};
    }
    if (!value) {
        if (index_ >= words_.size()) {
            return Error("option requires an argument -- ", text);
        }
        value = words_[index_++];
    }
    return ParsedOption{match->shortName, std::move(value)};
}

std::optional<ParsedOption> OptionParser::NextShort() {
    const std::string_view word = words_[index_];
    const char letter = word[groupOffset_++];
    const bool lastInWord = groupOffset_ >= word.size();
    const std::string_view rest = word.substr(groupOffset_);
    // Moving on before the letter is looked up keeps the position right on the error path too. In
    // "-vx" the 'v' leaves groupOffset_ at 2, below the size 3; the 'x' makes it 3, so index_
    // advances and groupOffset_ returns to 0.
    if (lastInWord) {
        ++index_;
        groupOffset_ = 0;
    }

    // ':' only marks arguments in the option string, and '-' inside a group is no option.
    const std::size_t at = (letter == ':' || letter == '-') ? std::string_view::npos : shortOptions_.find(letter);
    if (at == std::string_view::npos) {
        return Error("unknown option -- ", std::string_view(&letter, 1));
    }
    // With the option string "vr:", 'r' is at 1 and ':' at 2, so it takes an argument; 'v' at 0 is
    // followed by 'r' and takes none.
    const bool takesArgument = at + 1 < shortOptions_.size() && shortOptions_[at + 1] == ':';
    if (!takesArgument) {
        return ParsedOption{letter, std::nullopt};
    }
    if (!lastInWord) {
        ++index_;
        groupOffset_ = 0;
        return ParsedOption{letter, std::string(rest)};
    }
    if (index_ >= words_.size()) {
        return Error("option requires an argument -- ", std::string_view(&letter, 1));
    }
    return ParsedOption{letter, words_[index_++]};
}

ParsedOption OptionParser::Error(std::string_view message, std::string_view subject) const {
    std::string line = programName_;
    line.append(": ").append(message).append(subject).append("\n");
    diagnostics_(line);
    return ParsedOption{'?', std::nullopt};
}

}  // namespace vdm::service
