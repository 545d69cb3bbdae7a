/*
 * Compares the text made for a failed AES step with the expected string, for a table of steps,
 * directions and codes. A mismatch does not stop the remaining rows.
 */
#include "tools/crypto/aes_failure_text.h"

#include <gtest/gtest.h>

namespace {

using vdm::platform::AesDirection;
using vdm::platform::AesStep;

// The service's log lines name the failing step exactly so, with the code in hexadecimal.
TEST(AesFailureText, NamesTheFailingStepAndItsCode) {
    // The direction picks BCryptDecrypt or BCryptEncrypt, with (1) for measure and (2) for
    // transform. The allocation text leaves the code out, while a transform code of 0 still prints
    // as 0x0. Digits are lower case and unpadded: 0x57 stays 0x57, and 0xC000000D becomes
    // 0xc000000d.
    const struct {
        AesStep step;
        AesDirection direction;
        std::uint32_t code;
        std::string text;
    } cases[] = {
        {AesStep::openProvider, AesDirection::decrypt, 0xC0000225, "BCryptOpenAlgorithmProvider failed with error 0xc0000225"},
        {AesStep::allocate, AesDirection::decrypt, 0, "memory allocation failed"},
        {AesStep::setChainingMode, AesDirection::decrypt, 0x57, "BCryptSetProperty BCRYPT_CHAIN_MODE_CBC failed with error 0x57"},
        {AesStep::generateKey, AesDirection::decrypt, 0xC000000D, "BCryptGenerateSymmetricKey failed with error 0xc000000d"},
        {AesStep::measure, AesDirection::decrypt, 0xC0000206, "BCryptDecrypt(1) failed with error 0xc0000206"},
        {AesStep::transform, AesDirection::decrypt, 0, "BCryptDecrypt(2) failed with error 0x0"},
        {AesStep::measure, AesDirection::encrypt, 0xFFFFFFFF, "BCryptEncrypt(1) failed with error 0xffffffff"},
        {AesStep::transform, AesDirection::encrypt, 0x1, "BCryptEncrypt(2) failed with error 0x1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vdm::crypto::DescribeAesFailure({c.step, c.code}, c.direction), c.text);
}

}  // namespace
