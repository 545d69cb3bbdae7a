// The JSON texts the service sends to an engine instance: the account set-up and the processor
// name, with the escaping the engine expects.
#include <gtest/gtest.h>

#include <string>

#include "service/engine/json_escape.h"
#include "service/instance/setup_auth.h"
#include "service/naming/processor_name.h"

namespace vdm::service {
namespace {

struct EscapeCase {
    const char* input;
    const char* escaped;
};

TEST(EngineRequestsTest, EscapesWhatJsonRequiresAndNothingElse) {
    const EscapeCase cases[] = {
        {"plain", "plain"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"tab\there", "tab\\there"},
        {"line\nbreak\r", "line\\nbreak\\r"},
        {"\b\f", "\\b\\f"},
        {"\x01 and \x1F", "\\u0001 and \\u001f"},  // other control characters: \u00XX
        {"\x7F stays", "\x7F stays"},
        {"/ stays", "/ stays"},
        {"Radio \xC3\xA9t\xC3\xA9", "Radio \xC3\xA9t\xC3\xA9"},  // UTF-8 untouched
        {"", ""},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(EscapeForJsonString(c.input), c.escaped) << c.input;
    }
    // A NUL inside the text (std::string keeps it) is escaped too, not cut.
    EXPECT_EQ(EscapeForJsonString(std::string("a\0b", 3)), "a\\u0000b");
}

TEST(EngineRequestsTest, AccountSetUpTextsAreExact) {
    struct Case {
        const char* password;
        bool firstSetup;
        const char* request;
    };
    const Case cases[] = {
        {"secret", true,
         R"({"_auth":{"init":{"setup_account":{"user":"admin","secret_clear":"secret"},"setup_is_admin":true,"unlogged_access":"v"}}})"},
        {"secret", false,
         R"({"_auth":{"init":{"setup_account":{"user":"admin","secret_clear":"secret"},"setup_is_admin":true}}})"},
        {"", true, R"({"_auth":{"init":{"setup_account":null}}})"},
        {"", false, R"({"_auth":{"init":{"setup_account":null}}})"},
        {"q\"b\\t\t", false,
         R"({"_auth":{"init":{"setup_account":{"user":"admin","secret_clear":"q\"b\\t\t"},"setup_is_admin":true}}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildAuthRequest(c.password, c.firstSetup), c.request) << c.password << " " << c.firstSetup;
    }
}

TEST(EngineRequestsTest, ProcessorNameRequestKeepsItsBlanksAndEscapesTheName) {
    EXPECT_EQ(BuildProcessorNameRequest("Studio A"), R"({ "set": { "processorname":"Studio A"}})");
    EXPECT_EQ(BuildProcessorNameRequest("Say \"hi\"\\\n"), R"({ "set": { "processorname":"Say \"hi\"\\\n"}})");
}

}  // namespace
}  // namespace vdm::service
