// How a failed AES step is told in log lines and error texts, the same on both targets.
#pragma once

#include <string>

#include "platform/crypto/aes_cbc.h"

namespace vdm::crypto {

// "BCryptDecrypt(1) failed with error 0xc0000206"; "memory allocation failed" for the allocation.
std::string DescribeAesFailure(const platform::AesFailure& failure, platform::AesDirection direction);

}  // namespace vdm::crypto
