// Standard output and standard error as the command-line tool and the log see them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vdm::platform {

// A console text attribute word in the Windows layout: bits 0-3 foreground (1 blue, 2 green,
// 4 red, 8 intensity), bits 4-7 background. Both targets speak it so the log picks one colour.
using TextAttribute = std::uint16_t;

// What a redirected standard error (a file or a pipe) receives on Windows: the ANSI code page,
// which a reader of a Windows program's output expects, or the UTF-8 text as it is. POSIX always
// writes the UTF-8 bytes.
enum class RedirectedText { ansiCodePage, utf8 };

// Standard error, probed once: a console (Windows) or terminal (POSIX) gets colours, anything
// else gets plain bytes. Writes ignore errors; callers serialise (the log holds a lock).
class StderrConsole {
public:
    explicit StderrConsole(RedirectedText redirected = RedirectedText::ansiCodePage);
    StderrConsole(const StderrConsole&) = delete;
    StderrConsole& operator=(const StderrConsole&) = delete;

    bool IsConsole() const noexcept { return isConsole_; }
    // The attribute found when the console was probed (0x07 when unknown or not a console).
    TextAttribute SavedAttribute() const noexcept { return saved_; }

    // Writes UTF-8 text. With an attribute and a console: the text in that colour, then the saved
    // colour again. Not a console: the text as chosen at construction (POSIX: the bytes).
    void Write(std::string_view utf8, std::optional<TextAttribute> attribute) noexcept;

private:
    bool isConsole_ = false;
    RedirectedText redirected_;
    TextAttribute saved_ = 0x07;
    void* handle_ = nullptr;  // the console handle on Windows; unused on POSIX
};

// The ANSI escape sequence that shows an attribute on a terminal. A background of 0 (black) is
// left to the terminal's own background.
std::string AnsiSequence(TextAttribute attribute);
inline constexpr std::string_view kAnsiReset = "\x1b[0m";

// Has the console show what the program writes to standard output as UTF-8 (Windows: the
// console's output code page; a POSIX terminal takes the bytes as they are).
void UseUtf8ConsoleOutput() noexcept;

// Whole-text writes of the tool's messages (bytes as given; Windows text mode applies).
void WriteStdout(std::string_view text) noexcept;
void WriteStderr(std::string_view text) noexcept;

}  // namespace vdm::platform
