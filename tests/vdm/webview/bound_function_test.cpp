// The binding adapter's rules, one table: how many arguments a callable takes, how each is decoded
// into its parameter, and what becomes of each kind of result.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <vector>

#include "vdm/devices/error.h"
#include "vdm/webview/bound_function.h"
#include "vdm/webview/record_json.h"

namespace vdm::webview {
namespace {

using Json = nlohmann::json;

// Runs a table of calls through bound callables and checks what comes back. Lambdas and one plain
// function, differing in parameters and result kind, are wrapped by MakeBoundFunction. Each row
// pairs one of them with a JSON argument text and the outcome expected. The loop passes both to
// CallBound, which yields either a JSON value or an error text, and a row's `value` decides which
// of the two is required. A new rule usually needs just another row, plus a callable if no
// existing one has the right signature.
struct CallCase {
    const char* what;
    BoundFunction function;
    // Passed to CallBound unparsed, so a row can hold malformed text such as "[7," or something
    // other than an array.
    const char* arguments;
    // A success's JSON text, or a text the error contains (the whole error when `exact`).
    const char* value = nullptr;
    // Must be set whenever `value` is null, because the loop then compares against it without a
    // null check.
    const char* error = nullptr;
    bool exact = true;
};

// A named function, so that binding through a function pointer is covered as well as lambdas. 4
// gives 8, and -1 gives the error text.
std::expected<int, devices::DeviceError> Found(int index) {
    if (index < 0) return std::unexpected(devices::DeviceError{"index out of range"});
    return index * 2;
}

TEST(BoundFunctionTest, ArgumentsDecodingAndResults) {
    const auto none = MakeBoundFunction([] {});
    const auto pair = MakeBoundFunction([](int number, std::string text) { return std::to_string(number) + text; });
    const auto port = MakeBoundFunction([](std::uint16_t value) { return value; });
    // The trailing vector takes whatever the fixed parameter leaves: ["a",1,{"b":true}] gives
    // first "a" and rest [1,{"b":true}], while ["a"] gives an empty rest.
    const auto variadic = MakeBoundFunction([](std::string first, std::vector<Json> rest) {
        return Json{{"first", first}, {"rest", rest}};
    });
    const auto onlyVariadic = MakeBoundFunction([](std::vector<Json> all) { return all.size(); });
    const auto expectedValue = MakeBoundFunction(&Found);
    // The return type is spelled out because the two return statements have no common type to
    // deduce.
    const auto expectedVoid = MakeBoundFunction([](bool fail) -> std::expected<void, std::string> {
        if (fail) return std::unexpected(std::string("it failed"));
        return {};
    });
    // Returning the record unchanged makes one call exercise both its decoding and its encoding.
    const auto user = MakeBoundFunction([](parameters::UserParameters record) { return record; });
    const auto device = MakeBoundFunction([](devices::WebDevice record) { return record; });
    // The byte 0xff never occurs in UTF-8, so the call itself succeeds and the failure arises in
    // encoding its result.
    const auto badText = MakeBoundFunction([] { return std::string("\xff"); });
    const auto throwing = MakeBoundFunction([](int) -> int { throw std::runtime_error("went wrong"); });

    // The range rows sit at or beyond the limits: 65535 still fits std::uint16_t, while 4294967296
    // is 2^32, which would become 0 if cut to 32 bits.
    const CallCase cases[] = {
        {"no parameters, no arguments: null", none, "[]", "null"},
        {"no parameters, one argument", none, "[1]", nullptr, "function arguments mismatch"},
        {"two parameters decoded", pair, "[7,\"x\"]", "\"7x\""},
        {"one argument short", pair, "[7]", nullptr, "function arguments mismatch"},
        {"one argument over", pair, "[7,\"x\",1]", nullptr, "function arguments mismatch"},
        {"not an array", pair, "{\"a\":1}", nullptr, "function arguments mismatch"},
        {"not JSON: the parser's message", pair, "[7,", nullptr, "parse_error", false},
        {"a text where a number goes", pair, "[\"7\",\"x\"]", nullptr, "\"7\" is not a whole number", false},
        {"a number where a text goes: the decoder's message", pair, "[7,8]", nullptr, "type must be string", false},
        {"a fraction is no whole number", pair, "[1.5,\"x\"]", nullptr, "1.5 is not a whole number", false},
        {"too large for int: never wrapped", pair, "[4294967296,\"x\"]", nullptr,
         "4294967296 is not a whole number from -2147483648 to 2147483647"},
        {"negative for an unsigned parameter", port, "[-1]", nullptr, "-1 is not a whole number from 0 to 65535"},
        {"the largest port", port, "[65535]", "65535"},
        {"variadic: only the fixed one", variadic, "[\"a\"]", "{\"first\":\"a\",\"rest\":[]}"},
        {"variadic: surplus elements", variadic, "[\"a\",1,{\"b\":true}]",
         "{\"first\":\"a\",\"rest\":[1,{\"b\":true}]}"},
        {"variadic: fixed one missing", variadic, "[]", nullptr, "function arguments mismatch"},
        {"variadic only: nothing", onlyVariadic, "[]", "0"},
        {"variadic only: three", onlyVariadic, "[null,[],\"\"]", "3"},
        {"expected value", expectedValue, "[4]", "8"},
        {"expected error: its text", expectedValue, "[-1]", nullptr, "index out of range"},
        {"expected void: null", expectedVoid, "[false]", "null"},
        {"expected void error", expectedVoid, "[true]", nullptr, "it failed"},
        {"a record: missing keys empty, unknown ignored", user, "[{\"Search\":\"x\",\"Unknown\":1}]",
         "{\"ActiveGroups\":false,\"ActiveSearch\":false,\"Search\":\"x\",\"SelectedGroups\":\"\"}"},
        {"a record's key of the wrong type", user, "[{\"ActiveGroups\":\"yes\"}]", nullptr, "ActiveGroups", false},
        {"a record that is no object", user, "[[]]", nullptr, "expected an object, got array"},
        {"a device: missing keys empty", device, "[{\"Name\":\"A\"}]",
         "{\"AdminPassword\":\"\",\"Groups\":\"\",\"HttpPort\":0,\"Name\":\"A\",\"UUID\":\"\"}"},
        {"a device's port out of range", device, "[{\"HttpPort\":70000}]", nullptr, "HttpPort", false},
        {"a value that can't be encoded: the encoder's message", badText, "[]", nullptr, "invalid UTF-8", false},
        {"a callable that throws", throwing, "[1]", nullptr, "went wrong"},
    };
    for (const CallCase& one : cases) {
        // All rows share the same assertions, so this text is what identifies the failing one.
        SCOPED_TRACE(one.what);
        const BoundResult result = CallBound(one.function, one.arguments);
        if (one.value != nullptr) {
            // ASSERT rather than EXPECT, since dereferencing a failed result below would be
            // undefined. It leaves the test, so later rows don't run.
            ASSERT_TRUE(result) << result.error();
            // Compares parsed values, so spacing and key order in the table don't matter. The text
            // "null" means a JSON null result, unlike a null `value` pointer.
            EXPECT_EQ(*result, Json::parse(one.value));
        } else {
            ASSERT_FALSE(result) << result->dump();
            if (one.exact) {
                EXPECT_EQ(result.error(), one.error);
            } else {
                EXPECT_NE(result.error().find(one.error), std::string::npos) << result.error();
            }
        }
    }
}

}  // namespace
}  // namespace vdm::webview
