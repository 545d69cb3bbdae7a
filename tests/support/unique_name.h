// Names no other test run uses: for temporary folders, registry keys and the like.
#pragma once

#include <string>

namespace vdm::test {

// 16 random hexadecimal digits.
std::string UniqueName();

}  // namespace vdm::test
