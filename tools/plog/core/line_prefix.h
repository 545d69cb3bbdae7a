// The start every text log line shares: local time with milliseconds and the severity name.
#pragma once

#include <string>

#include "tools/plog/core/record.h"

namespace vdm::log {

// Appends "2025-03-07 09:05:02.041 WARN  ": the record's time in local time (milliseconds cut,
// not rounded), the severity name left-justified in five characters, one blank.
void AppendTimeAndSeverity(std::string& line, const Record& record);

}  // namespace vdm::log
