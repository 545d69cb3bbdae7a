/*
 * Builds each output line by appending to one string reserved up front: the parts before the
 * message, the message, then a newline.
 */
#include "service/log/formatters.h"

#include "platform/core/thread.h"
#include "tools/plog/core/line_prefix.h"

namespace vdm::log {

namespace {

void AppendThreadName(std::string& out, const std::string& name) {
    out.push_back('[');
    out.append(name);
    out.append("] ");
}

}  // namespace

std::string TxtFormatter::Format(const Record& record) {
    const std::string_view message = record.Message();
    const std::string& threadName = platform::CurrentThreadName();
    std::string line;
    // Only a size hint: the string still grows when the line needs more.
    line.reserve(32 + threadName.size() + message.size());
    AppendTimeAndSeverity(line, record);
    // A message that brings its own "[...]" tag is not tagged again.
    if (!threadName.empty() && !message.starts_with('[')) AppendThreadName(line, threadName);
    line.append(message);
    line.push_back('\n');
    return line;
}

std::string MessageOnlyFormatter::Format(const Record& record) {
    const std::string_view message = record.Message();
    const std::string& threadName = platform::CurrentThreadName();
    std::string line;
    // The 4 is the two brackets, the blank and the newline: "[MAIN] ok\n" takes 4 + 4 + 2 = 10
    // characters.
    line.reserve(4 + threadName.size() + message.size());
    if (!threadName.empty()) AppendThreadName(line, threadName);
    line.append(message);
    line.push_back('\n');
    return line;
}

}  // namespace vdm::log
