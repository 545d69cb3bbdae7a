/*
 * Builds one complete log line in a single string: the time and severity prefix, the message
 * unchanged, then a newline.
 */
#include "tools/plog/txt_formatter.h"

#include "tools/plog/core/line_prefix.h"

namespace vdm::plog {

std::string TxtFormatter::Format(const log::Record& record) {
    const std::string_view message = record.Message();
    std::string line;
    line.reserve(32 + message.size());
    log::AppendTimeAndSeverity(line, record);
    line.append(message);
    line.push_back('\n');
    return line;
}

}  // namespace vdm::plog
