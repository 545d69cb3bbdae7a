// The registry helper against the real registry (the Linux stand-in in a root of its own, or
// Wine's): what each read gives for each stored form, and the error each failure throws.
#include "service/config/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/system_error.h"
#include "service/errors.h"
#include "tests/service/config/config_store_fixture.h"

namespace vdm::service {
namespace {

using namespace platform;
using test::Dword;
using test::StoredValue;
using test::Text;

// Checks what CRegistry reads, writes, lists and throws on a "helper" subkey that is opened anew
// for each test. Values are planted and inspected through the raw key behind helper_.Key(), so
// reading and writing are each judged on the stored bytes and not against each other. Failures
// pass through ErrorOf, which turns a thrown RegistryError into a message and code that the case
// tables compare. SetUp must have opened helper_ before Store is called.
class RegistryHelperTest : public test::ConfigStoreTest {
protected:
    void SetUp() override {
        ConfigStoreTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the subkey would be created under a test key that may not be there.
        if (HasFatalFailure()) return;
        helper_ = CRegistry::CreateSubKey(TestKey(), "helper");
        ASSERT_TRUE(helper_.IsOpen());
    }
    void TearDown() override {
        // Members are destroyed only after TearDown, so without this the subkey would still be
        // open while the base fixture tears down.
        helper_.Close();
        ConfigStoreTest::TearDown();
    }
    // Takes type and bytes as given, so a test can plant forms such as a missing null or an odd
    // length. A failed assertion returns from Store only; the calling test is marked failed but
    // runs on.
    void Store(const StoredValue& value) {
        ASSERT_EQ(helper_.Key().SetValue(value.name, value.type, value.data), kErrorSuccess);
    }

    CRegistry helper_;
};

// The message and code of the RegistryError `action` throws; nothing when it throws none.
std::optional<std::pair<std::string, std::int32_t>> ErrorOf(const std::function<void()>& action) {
    // Another exception type is not caught here and fails the test, instead of passing for "no
    // error".
    try {
        action();
    } catch (const RegistryError& error) {
        return std::pair<std::string, std::int32_t>(error.what(), error.Code().code());
    }
    return std::nullopt;
}

// The length comes from the byte count alone. "Studio A" with its null is 18 bytes, 9 units, so 8
// characters are kept; without it 16 bytes keep 7. Five bytes hold two whole units, so one
// character is left. Zero bytes must give an empty text and not a length of -1.
TEST_F(RegistryHelperTest, ReadStringDropsTheLastUnitOfTheData) {
    const struct {
        std::string what;
        StoredValue value;
        std::string text;
    } cases[] = {
        {"terminated", Text("v", u"Studio A"), "Studio A"},
        // n bytes give n/2 - 1 characters: the last one is taken for the missing null.
        {"not terminated", Text("v", u"Studio A", false), "Studio "},
        {"zero bytes", Text("v", u"", false), ""},
        {"only the null", Text("v", u""), ""},
        {"one character, no null", Text("v", u"x", false), ""},
        {"outside ASCII", Text("v", u"Kl\u00e4nge \u97f3 \U0001F3B5"), "Kl\u00e4nge \u97f3 \U0001F3B5"},
        {"odd byte count", {"v", kRegSz, test::RawBytes(std::string("a\0b\0c", 5))}, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Store(c.value);
        EXPECT_EQ(helper_.ReadString("v"), c.text);
        EXPECT_EQ(helper_.ReadString("V"), c.text) << "names ignore case";
    }
}

TEST_F(RegistryHelperTest, EachReadRefusesWhatItsTypeFilterRefuses) {
    Store(Text("text", u"t"));
    Store(Dword("number", 7));
    Store({"binary4", kRegBinary, test::DwordBytes(7)});
    Store({"expandable", kRegExpandSz, test::Utf16Bytes(u"x")});
    // Three UTF-16 units: "a", its null and the null that ends the list. The explicit length 6 is
    // needed because a plain literal would stop at the first zero byte.
    Store({"multi", kRegMultiSz, test::RawBytes(std::string("a\0\0\0\0\0", 6))});

    const std::string readString = "Cannot read string from registry";
    const std::string probe = "Cannot found string from registry";
    const std::string readDword = "Cannot read DWORD from registry.";
    const struct {
        std::string what;
        std::function<void()> action;
        std::string message;
        std::int32_t code;
    } cases[] = {
        {"string: missing", [&] { (void)helper_.ReadString("absent"); }, readString, kErrorFileNotFound},
        {"string: a DWORD", [&] { (void)helper_.ReadString("number"); }, readString, kErrorUnsupportedType},
        {"string: multi-string", [&] { (void)helper_.ReadString("multi"); }, readString, kErrorUnsupportedType},
        {"probe: a DWORD", [&] { (void)helper_.HasString("number"); }, probe, kErrorUnsupportedType},
        {"probe: binary", [&] { (void)helper_.HasString("binary4"); }, probe, kErrorUnsupportedType},
        {"DWORD: missing", [&] { (void)helper_.ReadDword("absent"); }, readDword, kErrorFileNotFound},
        {"DWORD: a text", [&] { (void)helper_.ReadDword("text"); }, readDword, kErrorUnsupportedType},
        {"DWORD: 4 binary bytes", [&] { (void)helper_.ReadDword("binary4"); }, readDword, kErrorUnsupportedType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto error = ErrorOf(c.action);
        // Must be fatal: the lines below dereference the optional, which is empty when the action
        // threw nothing.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->first, c.message);
        EXPECT_EQ(error->second, c.code);
    }

    // HasString answers false only for a missing value; for the DWORD and the binary value above
    // it throws, so a false never hides a value of the wrong type.
    EXPECT_TRUE(helper_.HasString("text"));
    EXPECT_FALSE(helper_.HasString("absent"));
    EXPECT_EQ(helper_.ReadDword("number"), 7u);
    // All bits set is -1 as a signed number, so this shows that the largest value is returned as
    // data and not taken for a failure.
    Store(Dword("number", 0xFFFFFFFFu));
    EXPECT_EQ(helper_.ReadDword("number"), 0xFFFFFFFFu);
}

TEST_F(RegistryHelperTest, WriteStringStoresNoTerminatingNull) {
    const struct {
        std::string what;
        std::string text;
        std::u16string stored;
    } cases[] = {
        {"empty", "", u""},
        {"ASCII", "C:\\certs\\site.pem", u"C:\\certs\\site.pem"},
        {"outside ASCII", "\u00e9t\u00e9 \U0001F3B5", u"\u00e9t\u00e9 \U0001F3B5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        helper_.WriteString("w", c.text);
        // Reads the raw bytes, because ReadString drops the last unit and could not show whether a
        // null was stored.
        const auto stored = test::ReadStored(helper_.Key(), "w");
        ASSERT_TRUE(stored.has_value());
        // The false asks for the expected bytes without a null: the empty text expects no bytes,
        // and the 17 characters of the ASCII path expect 34.
        EXPECT_EQ(stored->data, test::Utf16Bytes(c.stored, false));
        EXPECT_EQ(stored->type, kRegSz);
    }
}

TEST_F(RegistryHelperTest, SubKeyNamesListsEverySubkeyOnce) {
    EXPECT_EQ(helper_.SubKeyNames(), std::vector<std::string>{});
    // The 200-character name is long but still within the registry's limit of 255, so a listing
    // that cuts long names fails here.
    const std::vector<std::string> names = {"ROOT#MEDIA#0000", "ROOT#MEDIA#0001", std::string(200, 'k'),
                                            "Kl\u00e4nge"};
    for (const std::string& name : names) CRegistry::CreateSubKey(helper_, name);
    ASSERT_EQ(helper_.Key().SetValue("a value is no subkey", kRegSz, test::Utf16Bytes(u"x")), kErrorSuccess);

    std::vector<std::string> listed = helper_.SubKeyNames();
    std::vector<std::string> sorted = names;
    // Sorting both sides leaves the order of enumeration open but keeps duplicates, so a subkey
    // listed twice still fails the comparison.
    std::sort(listed.begin(), listed.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(listed, sorted);
}

// With an empty parent, creating and opening do not throw but return a closed object; the error
// comes at the first read, write or listing. With an open parent a missing subkey throws at once,
// as the next test shows.
TEST_F(RegistryHelperTest, AnEmptyParentGivesAnEmptyKeyAndAnEmptyKeyFailsEveryCall) {
    const CRegistry none;
    EXPECT_FALSE(CRegistry::CreateSubKey(none, "child").IsOpen());
    EXPECT_FALSE(CRegistry::OpenSubKey(none, "child", 0x20019).IsOpen());
    EXPECT_FALSE(CRegistry::CreateSubKey(RegistryKey(), "child").IsOpen());

    EXPECT_TRUE(ErrorOf([&] { (void)none.ReadString("v"); }).has_value());
    EXPECT_TRUE(ErrorOf([&] { (void)none.ReadDword("v"); }).has_value());
    EXPECT_TRUE(ErrorOf([&] { none.WriteString("v", "x"); }).has_value());
    EXPECT_TRUE(ErrorOf([&] { (void)none.SubKeyNames(); }).has_value());
}

TEST_F(RegistryHelperTest, OpeningAndChangingFailuresCarryTheSystemCode) {
    // A second handle to the key that helper_ has open. The refused write below shows that access
    // belongs to the handle and not to the key.
    const CRegistry reader = CRegistry::OpenSubKey(TestKey(), "helper", 0x20019);
    const struct {
        std::string what;
        std::function<void()> action;
        std::string message;
        std::int32_t code;
    } cases[] = {
        {"open a missing key", [&] { (void)CRegistry::OpenSubKey(helper_, "absent", 0x20019); },
         "Cannot open from registry.", kErrorFileNotFound},
        {"create a name longer than a key name can be",
         [&] { (void)CRegistry::CreateSubKey(helper_, std::string(300, 'k')); }, "Cannot open from registry.",
         kErrorInvalidParameter},
        {"write through a read-only key", [&] { reader.WriteString("v", "x"); }, "Cannot write String to registry.",
         kErrorAccessDenied},
        {"delete a missing key", [&] { helper_.DeleteSubKey("absent"); }, "Cannot delete key from the registry",
         kErrorFileNotFound},
    };
    // Opening and creating share one message, so only the code tells a missing key from a name
    // that is too long.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto error = ErrorOf(c.action);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->first, c.message);
        EXPECT_EQ(error->second, c.code);
    }

    // This subkey does exist, so deleting it must not throw; opening it afterwards gives the same
    // code as a key that was never made.
    CRegistry::CreateSubKey(helper_, "doomed");
    helper_.DeleteSubKey("doomed");
    EXPECT_EQ(ErrorOf([&] { (void)CRegistry::OpenSubKey(helper_, "doomed", 0x20019); })->second, kErrorFileNotFound);
}

TEST_F(RegistryHelperTest, MovingHandsTheKeyOverAndLeavesTheSourceEmpty) {
    Store(Text("v", u"kept"));
    CRegistry first = CRegistry::OpenSubKey(TestKey(), "helper", 0x20019);
    CRegistry second(std::move(first));
    EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(second.ReadString("v"), "kept");

    // The target already holds another open key, in which this test stores nothing. Reading "kept"
    // through it after the assignment proves that the old key was replaced.
    CRegistry third = CRegistry::CreateSubKey(TestKey(), "other");
    third = std::move(second);
    EXPECT_FALSE(second.IsOpen());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(third.ReadString("v"), "kept");
}

}  // namespace
}  // namespace vdm::service
