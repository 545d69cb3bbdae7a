// The records as the pages send them: strict decoding, so that no value is bent into another.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include "tests/vdm/parameters/parameters_fixture.h"
#include "tools/crypto/hidden_secret_placeholder.h"
#include "vdm/parameters/json_record.h"
#include "vdm/parameters/records.h"

namespace json_test {

// Numbers as a page would send them, for a port and a signed offset.
struct Numbers {
    // Unsigned 16 bits: 0 to 65535.
    std::uint16_t Port = 0;
    std::int32_t Offset = 0;
};
// Declared beside Numbers so that argument-dependent lookup can find it through
// std::type_identity<Numbers>. The names given here are the JSON keys and also appear at the start
// of the error messages.
constexpr auto RegistryFields(std::type_identity<Numbers>) {
    using vdm::winregistry::Field;
    return std::tuple(Field("Port", &Numbers::Port), Field("Offset", &Numbers::Offset));
}

}  // namespace json_test

namespace vdm::test {
namespace {

using namespace parameters;
using json_test::Numbers;

// Unlike a device's HttpPort, a number here may be written as a fraction or with an exponent as
// long as its value is whole: 4.2e4 gives 42000.
TEST(ParametersJsonTest, NumbersAreDecodedStrictly) {
    struct Case {
        const char* port;
        std::optional<std::uint16_t> decoded;  // nothing: refused with `error`
        // The complete message, compared word for word.
        const char* error;
    };
    // The expected messages also fix the order of the checks: -0.5 lies below 0 but is reported as
    // not whole, while 1e300 is whole and so is out of range. 18446744073709551615 still fits 64
    // bits and is printed exactly; one more is parsed as a floating-point number and printed
    // rounded.
    const Case cases[] = {
        {"0", 0, ""},
        {"42000", 42000, ""},
        {"65535", 65535, ""},
        {"1.0", 1, ""},
        {"4.2e4", 42000, ""},
        {"65536", std::nullopt, "Port: 65536 is out of range (0 to 65535)"},
        {"131072", std::nullopt, "Port: 131072 is out of range (0 to 65535)"},
        {"-1", std::nullopt, "Port: -1 is out of range (0 to 65535)"},
        {"-0.5", std::nullopt, "Port: -0.5 is not a whole number"},
        {"80.5", std::nullopt, "Port: 80.5 is not a whole number"},
        {"1e300", std::nullopt, "Port: 1e+300 is out of range (0 to 65535)"},
        {"18446744073709551616", std::nullopt, "Port: 1.8446744073709552e+19 is out of range (0 to 65535)"},
        {"18446744073709551615", std::nullopt, "Port: 18446744073709551615 is out of range (0 to 65535)"},
        {"\"80\"", std::nullopt, "Port: expected a number, got string"},
        {"true", std::nullopt, "Port: expected a number, got boolean"},
        {"null", std::nullopt, "Port: expected a number, got null"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.port);
        // Offset is the same valid -7 in every row, so an error can come only from Port, and an
        // accepted row also shows that a negative neighbour survives.
        const auto numbers = FromJson<Numbers>(std::string(R"({"Port":)") + testCase.port + R"(,"Offset":-7})");
        if (testCase.decoded) {
            ASSERT_TRUE(numbers) << numbers.error().text;
            EXPECT_EQ(numbers->Port, *testCase.decoded);
            EXPECT_EQ(numbers->Offset, -7);
        } else {
            ASSERT_FALSE(numbers);
            EXPECT_EQ(numbers.error().text, testCase.error);
        }
    }
    // One below the smallest 32-bit value, which would wrap to 2147483647.
    const auto tooNegative = FromJson<Numbers>(R"({"Port":1,"Offset":-2147483649})");
    ASSERT_FALSE(tooNegative);
    EXPECT_EQ(tooNegative.error().text, "Offset: -2147483649 is out of range (-2147483648 to 2147483647)");
}

TEST(ParametersJsonTest, FlagsAndTextsTakeOnlyTheirOwnJsonTypes) {
    // The four text fields in valid form, so that the rows built on it differ only in
    // StartupCheckUpdate.
    const std::string rest = R"("AdminPassword":"","SSLCertificate":"c","SSLPrivate":"k","Groups":"g")";
    struct Case {
        std::string json;
        const char* error;  // "": decoded
    };
    // Each refused row has a single defect, which makes the expected message unambiguous. Numbers
    // never stand for flags, not even 1, and null is not an empty text. An unknown key is ignored,
    // but a missing one is refused, whereas a device's JSON may leave keys out.
    const Case cases[] = {
        {"{" + rest + R"(,"StartupCheckUpdate":true})", ""},
        {"{" + rest + R"(,"StartupCheckUpdate":false,"Unknown":1})", ""},
        {"{" + rest + R"(,"StartupCheckUpdate":1})", "StartupCheckUpdate: expected true or false, got number"},
        {"{" + rest + R"(,"StartupCheckUpdate":-1})", "StartupCheckUpdate: expected true or false, got number"},
        {"{" + rest + R"(,"StartupCheckUpdate":0.5})", "StartupCheckUpdate: expected true or false, got number"},
        {"{" + rest + R"(,"StartupCheckUpdate":"true"})", "StartupCheckUpdate: expected true or false, got string"},
        {"{" + rest + "}", "StartupCheckUpdate: missing"},
        {R"({"AdminPassword":"","SSLCertificate":7,"SSLPrivate":"k","Groups":"g","StartupCheckUpdate":true})",
         "SSLCertificate: expected a string, got number"},
        {R"({"AdminPassword":null,"SSLCertificate":"c","SSLPrivate":"k","Groups":"g","StartupCheckUpdate":true})",
         "AdminPassword: expected a string, got null"},
        {R"([1,2])", "the parameters are not a JSON object"},
        {R"({"AdminPassword":)", "the parameters are not valid JSON"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        const auto web = FromJson<WebParameters>(testCase.json);
        if (std::string(testCase.error).empty()) {
            EXPECT_TRUE(web) << web.error().text;
        } else {
            ASSERT_FALSE(web);
            EXPECT_EQ(web.error().text, testCase.error);
        }
    }
}

TEST(ParametersJsonTest, TheUserRecordGoesBothWays) {
    // The values are given in the order of the record's members: SelectedGroups, ActiveGroups,
    // ActiveSearch, Search.
    const UserParameters user{"a,b", true, false, "Zürich"};
    const std::string json = ToJson(user);
    EXPECT_EQ(json, R"({"ActiveGroups":true,"ActiveSearch":false,"Search":"Zürich","SelectedGroups":"a,b"})");
    const auto back = FromJson<UserParameters>(json);
    ASSERT_TRUE(back) << back.error().text;
    // Compares the whole record, so a field lost on either way would show.
    EXPECT_EQ(*back, user);
}

}  // namespace
}  // namespace vdm::test
