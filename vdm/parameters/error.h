// The error value of the parameters managers' operations: the text the caller shows (the pages
// reject their promise with it).
#pragma once

#include <string>
#include <string_view>

namespace vdm::parameters {

// Every failed save, whatever its cause (the cause goes to the log).
inline constexpr std::string_view kSaveFailedText = "failed to save configuration in registry";

struct Error {
    std::string text;
};

}  // namespace vdm::parameters
