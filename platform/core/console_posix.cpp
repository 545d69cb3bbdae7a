#include "platform/core/console.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace vdm::platform {

namespace {

void WriteAll(std::FILE* stream, std::string_view bytes) noexcept {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

}  // namespace

StderrConsole::StderrConsole(RedirectedText redirected)
    : isConsole_(isatty(STDERR_FILENO) == 1), redirected_(redirected) {}

void StderrConsole::Write(std::string_view utf8, std::optional<TextAttribute> attribute) noexcept {
    if (!isConsole_ || !attribute) {
        WriteAll(stderr, utf8);
        return;
    }
    try {
        // One write per line keeps colour sequences of concurrent writers from interleaving.
        std::string coloured = AnsiSequence(*attribute);
        coloured += utf8;
        coloured += kAnsiReset;
        WriteAll(stderr, coloured);
    } catch (...) {
        WriteAll(stderr, utf8);  // out of memory: the text without colour is better than nothing
    }
}

void UseUtf8ConsoleOutput() noexcept {}

void WriteStdout(std::string_view text) noexcept { WriteAll(stdout, text); }
void WriteStderr(std::string_view text) noexcept { WriteAll(stderr, text); }

}  // namespace vdm::platform
