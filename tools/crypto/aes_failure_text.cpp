/*
 * Turns a failed AES step into text: a fixed phrase for the allocation, otherwise the failed
 * call's name and its code.
 */
#include "tools/crypto/aes_failure_text.h"

#include <array>
#include <charconv>

namespace vdm::crypto {

std::string DescribeAesFailure(const platform::AesFailure& failure, platform::AesDirection direction) {
    if (failure.step == platform::AesStep::allocate) return "memory allocation failed";
    std::array<char, 8> digits{};
    // to_chars writes lowercase hex without prefix or terminator, so `end` marks the length.
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), failure.code, 16).ptr;
    return std::string(platform::AesStepCallName(failure.step, direction)) + " failed with error 0x" +
           std::string(digits.data(), end);
}

}  // namespace vdm::crypto
