/*
 * Builds the common start of a text log line by appending to the caller's string, so the formatter
 * can go on with the same string.
 */
#include "tools/plog/core/line_prefix.h"

#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <string_view>

#include "platform/core/local_time.h"
#include "tools/plog/core/severity.h"

namespace vdm::log {

namespace {

// Pads with zeros on the left up to the width, so 41 in width 3 becomes "041"; a longer number is
// written in full, not cut. The buffer has room for any 64-bit value with its sign.
void AppendNumber(std::string& out, long long value, int width) {
    std::array<char, 24> digits;
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    const auto length = ec == std::errc{} ? static_cast<std::size_t>(end - digits.data()) : 0;
    for (auto pad = static_cast<std::size_t>(width); pad > length; --pad) out.push_back('0');
    out.append(digits.data(), length);
}

// "2025-03-07 09:05:02.041"
void AppendLocalTime(std::string& out, Clock::time_point time) {
    using namespace std::chrono;
    // Milliseconds are cut, not rounded; counted from the second shown, they stay positive before
    // 1970 too.
    const auto shown = floor<milliseconds>(time);
    // For 1.5 ms before 1970, shown is -2 ms and its second starts at -1000 ms, which leaves 998.
    const auto millis = shown - floor<seconds>(shown);
    const std::tm local = platform::LocalTime(shown);
    // tm_year counts from 1900 and tm_mon from 0, so March 2025 arrives as 125 and 2.
    AppendNumber(out, local.tm_year + 1900LL, 4);
    out.push_back('-');
    AppendNumber(out, local.tm_mon + 1LL, 2);
    out.push_back('-');
    AppendNumber(out, local.tm_mday, 2);
    out.push_back(' ');
    AppendNumber(out, local.tm_hour, 2);
    out.push_back(':');
    AppendNumber(out, local.tm_min, 2);
    out.push_back(':');
    AppendNumber(out, local.tm_sec, 2);
    out.push_back('.');
    AppendNumber(out, millis.count(), 3);
}

}  // namespace

void AppendTimeAndSeverity(std::string& line, const Record& record) {
    AppendLocalTime(line, record.Time());
    line.push_back(' ');
    const std::string_view name = SeverityName(record.Severity());
    line.append(name);
    // The size is compared first because the subtraction is unsigned and would wrap to a huge
    // count for a name over five characters.
    line.append(name.size() < 5 ? 5 - name.size() : 0, ' ');
    line.push_back(' ');
}

}  // namespace vdm::log
