// Line formats. Both read the thread name of the thread that formats the record.
#pragma once

#include <string>

#include "tools/plog/core/record.h"

namespace vdm::log {

// "2025-03-07 09:05:02.041 WARN  [MAIN] message\n", in local time. The "[name] " part is left out
// when the thread name is empty or the message already begins with "[".
struct TxtFormatter {
    static std::string Format(const Record& record);
};

// "[name] message\n" ("[name] " only when the thread name is not empty, however the message begins).
struct MessageOnlyFormatter {
    static std::string Format(const Record& record);
};

}  // namespace vdm::log
