#include "service/secrets/lenient_base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Decode(std::string_view text) {
    const std::vector<std::uint8_t> bytes = vdm::service::DecodeBase64Leniently(text);
    return {bytes.begin(), bytes.end()};
}

// It never fails: it reads up to the first character outside the alphabet and keeps whole bytes.
TEST(LenientBase64, StopsAtTheFirstCharacterOutsideTheAlphabet) {
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zg==Zm9v", "f"},           // the padding ends it, whatever follows
        {"Zm9vYg==garbage", "foob"},
        {"Zm9v YmFy", "foo"},
        {"Zm9v\nYmFy", "foo"},
        {"Zm9-v", "fo"},              // URL-safe letters are outside the alphabet
        {"Zm9_", "fo"},
        {"=Zm9v", ""},
        {"\xc3\xa4Zm9v", ""},
        {std::string("Zm\0v", 4), "f"},
        {"Zg", "f"},                  // no padding needed; the 4 bits left over are dropped
        {"Zh", "f"},                  // even when they are not zero
        {"Z", ""},                    // 6 bits make no byte
        {"Zm9vY", "foo"},
    };
    for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.bytes) << '"' << c.text << '"';
}

}  // namespace
