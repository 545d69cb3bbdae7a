// The manager's line format: "2025-03-07 09:05:02.041 WARN  message\n", in local time. Unlike the
// service's lines there is no thread name.
#pragma once

#include <string>

#include "tools/plog/core/record.h"

namespace vdm::plog {

struct TxtFormatter {
    static std::string Format(const log::Record& record);
};

}  // namespace vdm::plog
