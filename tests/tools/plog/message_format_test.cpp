/*
 * Compares the text made by FormatMessage with an exact expected string, one row for each rule.
 * Placeholders are filled from left to right, and the type of the argument decides whether the
 * verb suits it. A mistake in the format or in the number of arguments does not fail the call but
 * leaves a mark in the text.
 */
#include "tools/plog/message_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace vdm::plog {
namespace {

TEST(MessageFormatTest, PlaceholdersFillFromTheArguments) {
    const std::string name = "Studio A";
    const std::vector<std::string> names = {"a", "b c"};
    const std::vector<int> numbers = {1, -2, 3};
    const std::optional<int> none;
    // A null text pointer is shown as <nil>, like the empty optional, and is not read.
    const char* nullText = nullptr;
    const struct {
        const char* label;
        // All results are made while the table is built, before the loop starts, so an exception
        // from one row would end the test without its label.
        std::string actual;
        // With %q, quotes and backslashes are escaped, other control bytes and invalid UTF-8
        // become \x and two hex digits, and valid UTF-8 stays. In a list the verb applies to each
        // item. A verb that does not suit shows as %! with the verb and the value, as in
        // %!d(text). Arguments left over are listed at the end: "one" fills %s, so 2 and three
        // remain.
        std::string expected;
    } cases[] = {
        {"text", FormatMessage("Loaded process %s", "Quorvane.CL"), "Loaded process Quorvane.CL"},
        {"several", FormatMessage("Device proxy %s (%s): %v", name, std::string_view("8081"), "refused"),
         "Device proxy Studio A (8081): refused"},
        {"decimal", FormatMessage("%d %d %d", -7, std::uint64_t{18446744073709551615ULL}, std::int16_t{0}),
         "-7 18446744073709551615 0"},
        {"default forms", FormatMessage("%v %v %v %v", 42, true, 2.5, 'x'), "42 true 2.5 x"},
        {"quoted", FormatMessage("%q", "say \"hi\"\\ \n\t\x01 \xC3\xA4 \xFF"),
         "\"say \\\"hi\\\"\\\\ \\n\\t\\x01 \xC3\xA4 \\xff\""},
        {"percent", FormatMessage("100%% of %d", 3), "100% of 3"},
        {"lists", FormatMessage("[WEBVIEW] %v %v %q", numbers, names, names), "[WEBVIEW] [1 -2 3] [a b c] [\"a\" \"b c\"]"},
        {"errors", FormatMessage("%v / %v", std::make_error_code(std::errc::invalid_argument),
                                 std::runtime_error("no service")),
         (std::make_error_code(std::errc::invalid_argument).message() + " / no service")},
        {"path, UTF-8 on both targets", FormatMessage("%s", std::filesystem::path(u8"dir") / u8"f\u00E4.dll"),
         (std::string("dir") + static_cast<char>(std::filesystem::path::preferred_separator) + "f\xC3\xA4.dll")},
        {"nothing there", FormatMessage("%v %s", none, nullText), "<nil> <nil>"},
        {"verb that does not suit", FormatMessage("%d %s %q", "text", 5, true), "%!d(text) %!s(5) %!q(true)"},
        {"unknown verb", FormatMessage("%x", 255), "%!x(255)"},
        {"missing argument", FormatMessage("%s and %d", "one"), "one and %!d(MISSING)"},
        {"extra arguments", FormatMessage("only %s", "one", 2, "three"), "only one%!(EXTRA 2, three)"},
        {"percent at the end", FormatMessage("50%"), "50%!(NOVERB)"},
        {"no placeholders", FormatMessage("Starting..."), "Starting..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A failed row does not stop the loop, so one run reports every row that differs.
        EXPECT_EQ(c.actual, c.expected);
    }
}

}  // namespace
}  // namespace vdm::plog
