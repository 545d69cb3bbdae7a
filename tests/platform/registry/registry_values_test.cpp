// Values: types and raw bytes, type-restricted reads, strings with and without their terminating
// null, buffers, names, enumeration and key information. The same expectations hold for Wine's
// registry (the Windows build) and for the Linux stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/environment.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "tests/platform/registry/registry_fixture.h"

namespace vdm::test {
namespace {

using namespace platform;

using RegistryValuesTest = RegistryTest;

// Stores values in the test key and checks what comes back through the raw read (QueryValue), the
// type-restricted read (GetValue), enumeration and key information. Many tests run a table of
// cases, often writing each case over the same value name, so a later row also depends on a write
// replacing type and data completely. Sizes go in as the buffer's capacity and come out as the
// size of the data, which is why they are set anew before each read. Buffers are filled with a
// known byte where a test must tell written bytes from untouched ones.
struct TypeCase {
    std::string name;
    std::uint32_t type;
    std::vector<std::byte> data;
};

TEST_F(RegistryValuesTest, EveryTypeKeepsItsBytes) {
    // The type is only a label: three bytes as a dword, an odd number of bytes as a string and
    // type number 99 must all come back unchanged. Text with nulls inside is given with its
    // length, because it would otherwise end at the first null.
    const TypeCase cases[] = {
        {"sz", kRegSz, Utf16Bytes(u"text")},
        {"sz without null", kRegSz, Utf16Bytes(u"text", false)},
        {"sz odd size", kRegSz, RawBytes(std::string("a\0b\0c", 5))},
        {"empty sz", kRegSz, {}},
        {"expand sz", kRegExpandSz, Utf16Bytes(u"%VDM_NOT_SET%\\x")},
        {"multi sz", kRegMultiSz, Utf16Bytes(std::u16string(u"a\0bc\0\0", 6), false)},
        {"dword", kRegDword, DwordBytes(0x11223344)},
        {"dword of three bytes", kRegDword, RawBytes("\x01\x02\x03")},
        {"qword", kRegQword, QwordBytes(0x1122334455667788ULL)},
        {"binary", kRegBinary, RawBytes(std::string("\x00\xFF\x10\xAB\x00", 5))},
        {"none", kRegNone, RawBytes("\x44\x33")},
        {"unknown type", 99, RawBytes("\x01")},
        {"large binary", kRegBinary, std::vector<std::byte>(300000, std::byte{0x5A})},
    };
    for (const TypeCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case has a value name of its own, so the values pile up in the key and a mix-up
        // between them would show.
        ASSERT_EQ(Key().SetValue(testCase.name, testCase.type, testCase.data), kErrorSuccess);
        std::uint32_t type = 0;
        SystemError status = 0;
        const std::vector<std::byte> read = QueryAll(Key(), testCase.name, type, status);
        EXPECT_EQ(status, kErrorSuccess);
        EXPECT_EQ(type, testCase.type);
        EXPECT_EQ(read, testCase.data);
    }
    // Setting a value again replaces type and data.
    ASSERT_EQ(Key().SetValue("sz", kRegDword, DwordBytes(7)), kErrorSuccess);
    std::uint32_t type = 0;
    SystemError status = 0;
    // The old text took 10 bytes and the new number takes 4; nothing of the longer data may be
    // left over.
    EXPECT_EQ(QueryAll(Key(), "sz", type, status), DwordBytes(7));
    EXPECT_EQ(type, kRegDword);
}

// One stored value and one read of it: flags says which types GetValue may return, and expected is
// the status it must give.
struct RestrictionCase {
    std::string what;
    std::uint32_t type;
    std::vector<std::byte> data;
    std::uint32_t flags;
    SystemError expected;
};

TEST_F(RegistryValuesTest, TypeRestrictedReadsAdmitOnlyTheirTypes) {
    // kRrfRtRegDword asks for the type alone, so a dword of three bytes passes and a binary value
    // does not. kRrfRtDword also admits binary data, but only of 4 bytes, and kRrfRtQword only of
    // 8. A type that is not admitted gives kErrorUnsupportedType, an admitted binary of the wrong
    // size kErrorDatatypeMismatch.
    const RestrictionCase cases[] = {
        {"dword as dword", kRegDword, DwordBytes(5), kRrfRtRegDword, kErrorSuccess},
        {"dword as any", kRegDword, DwordBytes(5), kRrfRtAny, kErrorSuccess},
        {"dword as sz", kRegDword, DwordBytes(5), kRrfRtRegSz, kErrorUnsupportedType},
        {"dword with no type allowed", kRegDword, DwordBytes(5), 0, kErrorUnsupportedType},
        {"dword of three bytes as dword", kRegDword, RawBytes("\x01\x02\x03"), kRrfRtRegDword, kErrorSuccess},
        {"sz as sz", kRegSz, Utf16Bytes(u"x"), kRrfRtRegSz, kErrorSuccess},
        {"sz as multi sz", kRegSz, Utf16Bytes(u"x"), kRrfRtRegMultiSz, kErrorUnsupportedType},
        {"multi sz as multi sz", kRegMultiSz, Utf16Bytes(u"x"), kRrfRtRegMultiSz, kErrorSuccess},
        {"qword as qword", kRegQword, QwordBytes(1), kRrfRtQword, kErrorSuccess},
        {"qword as dword", kRegQword, QwordBytes(1), kRrfRtDword, kErrorUnsupportedType},
        {"binary of 4 bytes as DWORD", kRegBinary, DwordBytes(1), kRrfRtDword, kErrorSuccess},
        {"binary of 3 bytes as DWORD", kRegBinary, RawBytes("\x01\x02\x03"), kRrfRtDword, kErrorDatatypeMismatch},
        {"binary of 8 bytes as QWORD", kRegBinary, QwordBytes(1), kRrfRtQword, kErrorSuccess},
        {"binary of 4 bytes as QWORD", kRegBinary, DwordBytes(1), kRrfRtQword, kErrorDatatypeMismatch},
        {"binary as REG_DWORD only", kRegBinary, DwordBytes(1), kRrfRtRegDword, kErrorUnsupportedType},
        {"binary of any size as binary", kRegBinary, RawBytes("\x01\x02\x03"), kRrfRtRegBinary, kErrorSuccess},
        {"none as none", kRegNone, RawBytes("\x01"), kRrfRtRegNone, kErrorSuccess},
        {"an unknown type passes no restriction", 99, RawBytes("\x01"), kRrfRtAny, kErrorUnsupportedType},
        {"expand sz as sz (expanded)", kRegExpandSz, Utf16Bytes(u"x"), kRrfRtRegSz, kErrorSuccess},
        {"expand sz without expansion", kRegExpandSz, Utf16Bytes(u"x"), kRrfRtRegExpandSz | kRrfNoExpand,
         kErrorSuccess},
        {"expand sz kept but sz asked", kRegExpandSz, Utf16Bytes(u"x"), kRrfRtRegSz | kRrfNoExpand,
         kErrorUnsupportedType},
        {"expand sz asked for without no-expand", kRegExpandSz, Utf16Bytes(u"x"), kRrfRtRegExpandSz,
         kErrorInvalidParameter},
    };
    for (const RestrictionCase& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        ASSERT_EQ(Key().SetValue("value", testCase.type, testCase.data), kErrorSuccess);
        std::vector<std::byte> buffer(64);
        std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
        std::uint32_t type = 0;
        // An empty subkey name reads from the key itself.
        EXPECT_EQ(Key().GetValue("", "value", testCase.flags, &type, buffer.data(), &size), testCase.expected);
        // An expandable string may come back expanded and as kRegSz, so its type and bytes are not
        // compared here; the expansion test does that.
        if (testCase.expected == kErrorSuccess && testCase.type != kRegExpandSz) {
            EXPECT_EQ(type, testCase.type);
            // Only the first size bytes are data; the rest of the 64 is spare room.
            EXPECT_EQ(std::vector<std::byte>(buffer.begin(), buffer.begin() + size), testCase.data);
        }
    }
}

TEST_F(RegistryValuesTest, MismatchedTypeStillTellsTypeAndSize) {
    ASSERT_EQ(Key().SetValue("dword", kRegDword, DwordBytes(0x01020304)), kErrorSuccess);
    // Goes in as the capacity and must come out as 4, so a caller learns what is stored even
    // though the read was refused.
    std::uint32_t size = 64;
    std::uint32_t type = 0;
    std::vector<std::byte> buffer(64);
    EXPECT_EQ(Key().GetValue("", "dword", kRrfRtRegSz, &type, buffer.data(), &size), kErrorUnsupportedType);
    EXPECT_EQ(type, kRegDword);
    EXPECT_EQ(size, 4u);

    // Zero on failure clears the whole buffer the caller gave, for a type mismatch and a short
    // buffer alike.
    const struct {
        std::string what;
        std::uint32_t flags;
        std::uint32_t capacity;
        SystemError expected;
    } zeroCases[] = {
        {"type mismatch", kRrfRtRegSz | kRrfZeroOnFailure, 8, kErrorUnsupportedType},
        {"short buffer", kRrfRtRegDword | kRrfZeroOnFailure, 2, kErrorMoreData},
        {"missing value", kRrfRtAny | kRrfZeroOnFailure, 8, kErrorFileNotFound},
    };
    for (const auto& zeroCase : zeroCases) {
        SCOPED_TRACE(zeroCase.what);
        // Larger than any capacity in the table, so a byte beyond the stated end can be looked at.
        std::vector<std::byte> filled(16, std::byte{0xEE});
        std::uint32_t capacity = zeroCase.capacity;
        // Only the row that expects kErrorFileNotFound asks for a name that was never set.
        const std::string name = zeroCase.expected == kErrorFileNotFound ? "missing" : "dword";
        // The call gets a copy of the capacity because it may change it; the checks below need the
        // original number.
        EXPECT_EQ(Key().GetValue("", name, zeroCase.flags, nullptr, filled.data(), &capacity), zeroCase.expected);
        // With the short buffer of 2, bytes 0 and 1 must be zero and byte 2 must still be 0xEE: no
        // part of the data is left behind and nothing beyond the capacity is cleared.
        EXPECT_TRUE(std::all_of(filled.begin(), filled.begin() + zeroCase.capacity,
                                [](std::byte byte) { return byte == std::byte{0}; }));
        EXPECT_EQ(filled[zeroCase.capacity], std::byte{0xEE}) << "wrote past the buffer";
    }
}

// A stored string and the length seen by a reader that always drops one character. "abc" with its
// null is 8 bytes, 8 / 2 - 1 = 3; without it 6 bytes, 6 / 2 - 1 = 2, and the "c" is lost.
struct StringCase {
    std::string what;
    std::vector<std::byte> stored;
    std::size_t characters;  // what a reader taking n/2 - 1 characters gets
};

// A string read through a string-typed GetValue comes back with exactly the stored bytes and
// size, terminating null or not: a reader that takes size/2 - 1 characters (dropping the
// terminator it expects) loses the last character of a string stored without one.
TEST_F(RegistryValuesTest, StringsComeBackAsStoredWithOrWithoutTerminator) {
    const StringCase cases[] = {
        {"with null", Utf16Bytes(u"abc"), 3},
        {"without null", Utf16Bytes(u"abc", false), 2},
        {"only a null", Utf16Bytes(u""), 0},
        {"two nulls", Utf16Bytes(std::u16string(u"ab\0", 3)), 3},
    };
    for (const StringCase& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        ASSERT_EQ(Key().SetValue("text", kRegSz, testCase.stored), kErrorSuccess);
        std::uint32_t size = 0;
        std::uint32_t type = 0;
        // With no buffer the call only tells type and size. That size must count an absent null as
        // absent, not round it up.
        ASSERT_EQ(Key().GetValue("", "text", kRrfRtRegSz, &type, nullptr, &size), kErrorSuccess);
        EXPECT_EQ(size, testCase.stored.size());
        EXPECT_EQ(type, kRegSz);
        std::vector<std::byte> exact(size);
        // The capacity is exactly the size just told, so the read must succeed without any spare
        // room for a null.
        ASSERT_EQ(Key().GetValue("", "text", kRrfRtRegSz, &type, exact.data(), &size), kErrorSuccess);
        EXPECT_EQ(exact, testCase.stored);
        // The shortest case stores 2 bytes and gives 0. Empty data would wrap around here, as the
        // size is unsigned.
        EXPECT_EQ(size / 2 - 1, testCase.characters);
    }
}

TEST_F(RegistryValuesTest, UnterminatedStringGetsANullWhenTheBufferHasRoom) {
    const struct {
        std::string what;
        std::uint32_t type;
        std::vector<std::byte> stored;
        std::uint32_t capacity;
        bool nullAdded;
    } cases[] = {
        {"sz with room", kRegSz, Utf16Bytes(u"abc", false), 8, true},
        {"sz exact", kRegSz, Utf16Bytes(u"abc", false), 6, false},
        {"sz already terminated", kRegSz, Utf16Bytes(u"abc"), 10, false},
        {"multi sz with room", kRegMultiSz, Utf16Bytes(u"ab", false), 16, true},
        {"expand sz (no expansion) with room", kRegExpandSz, Utf16Bytes(u"ab", false), 16, true},
        {"binary never", kRegBinary, Utf16Bytes(u"abc", false), 16, false},
    };
    // Unterminated "abc" is 6 bytes: a capacity of 8 leaves the 2 bytes a null needs, a capacity
    // of 6 leaves none and still succeeds. Binary data gets no null whatever the room.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        ASSERT_EQ(Key().SetValue("text", testCase.type, testCase.stored), kErrorSuccess);
        // All 32 bytes exist whatever capacity is stated, so the two bytes after the data can be
        // checked even in the exact case.
        std::vector<std::byte> buffer(32, std::byte{0xEE});
        std::uint32_t size = testCase.capacity;
        // Without the no-expand flag the expandable row would come back as an expanded string
        // instead of its stored bytes.
        ASSERT_EQ(Key().GetValue("", "text", kRrfRtAny | kRrfNoExpand, nullptr, buffer.data(), &size), kErrorSuccess);
        EXPECT_EQ(size, testCase.stored.size()) << "the added null is not counted";
        EXPECT_TRUE(std::equal(testCase.stored.begin(), testCase.stored.end(), buffer.begin()));
        const std::size_t after = testCase.stored.size();
        // Neither byte is zero beforehand, so two zeros here can only have been written by the
        // read. For "abc" stored with its null these are bytes 8 and 9, which must stay as they
        // were.
        const bool zeroAfter = buffer[after] == std::byte{0} && buffer[after + 1] == std::byte{0};
        EXPECT_EQ(zeroAfter, testCase.nullAdded);
        // The raw read behaves the same.
        std::vector<std::byte> raw(32, std::byte{0xEE});
        // The read before this one replaced the capacity with the data size.
        size = testCase.capacity;
        ASSERT_EQ(Key().QueryValue("text", nullptr, raw.data(), &size), kErrorSuccess);
        // Compares all 32 bytes, so the added null and the untouched rest must agree as well as
        // the data.
        EXPECT_EQ(raw, buffer);
    }
}

TEST_F(RegistryValuesTest, SizeQueriesAndShortBuffers) {
    ASSERT_EQ(Key().SetValue("data", kRegBinary, RawBytes("123456789")), kErrorSuccess);
    const struct {
        std::string what;
        bool withData;
        std::uint32_t capacity;
        SystemError expected;
    } cases[] = {
        {"size query", false, 0, kErrorSuccess},
        {"size query ignores the size given", false, 2, kErrorSuccess},
        {"too small by one", true, 8, kErrorMoreData},
        {"empty buffer", true, 0, kErrorMoreData},
        {"exact", true, 9, kErrorSuccess},
        {"larger", true, 20, kErrorSuccess},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Both reads must give the same status, size and type for the same buffer.
        for (const bool raw : {false, true}) {
            SCOPED_TRACE(raw ? "QueryValue" : "GetValue");
            std::vector<std::byte> buffer(32);
            std::uint32_t size = testCase.capacity;
            std::uint32_t type = 0;
            // A null data pointer makes the call a size query, whatever capacity goes with it: 2
            // is too small for the 9 bytes and still no error.
            void* data = testCase.withData ? buffer.data() : nullptr;
            const SystemError status = raw ? Key().QueryValue("data", &type, data, &size)
                                              : Key().GetValue("", "data", kRrfRtAny, &type, data, &size);
            EXPECT_EQ(status, testCase.expected);
            // Holds for each row: a short buffer learns how much to ask for, and one of 20 bytes
            // learns that only 9 were used.
            EXPECT_EQ(size, 9u) << "the size the data needs";
            EXPECT_EQ(type, kRegBinary);
        }
    }
    // Data without a size to say how large it is.
    std::byte buffer[4];
    EXPECT_EQ(Key().QueryValue("data", nullptr, buffer, nullptr), kErrorInvalidParameter);
    // With nothing to fill in, the call just tells whether the value exists.
    EXPECT_EQ(Key().QueryValue("data", nullptr, nullptr, nullptr), kErrorSuccess);
}

TEST_F(RegistryValuesTest, ExpandableStringsExpandUnlessAskedNotTo) {
    // Set before the reads, because expansion takes the variable's value from the environment at
    // the time of reading, not when the value is stored.
    ASSERT_TRUE(SetEnv("VDM_REGISTRY_TEST_VAR", "HELLO"));
    // An expanded string is returned as kRegSz, even when any type is allowed; kRegExpandSz comes
    // back only with the no-expand flag. The first row's stored text becomes HELLO\x, 7 characters
    // and a null, 16 bytes.
    const struct {
        std::string what;
        std::vector<std::byte> stored;
        std::uint32_t flags;
        std::uint32_t expectedType;
        std::vector<std::byte> expected;
    } cases[] = {
        {"expanded", Utf16Bytes(u"%VDM_REGISTRY_TEST_VAR%\\x"), kRrfRtRegSz, kRegSz, Utf16Bytes(u"HELLO\\x")},
        {"expanded through any", Utf16Bytes(u"<%VDM_REGISTRY_TEST_VAR%>"), kRrfRtAny, kRegSz, Utf16Bytes(u"<HELLO>")},
        {"unknown variable stays", Utf16Bytes(u"%VDM_REGISTRY_NOT_SET%y"), kRrfRtRegSz, kRegSz,
         Utf16Bytes(u"%VDM_REGISTRY_NOT_SET%y")},
        {"kept as stored", Utf16Bytes(u"%VDM_REGISTRY_TEST_VAR%"), kRrfRtRegExpandSz | kRrfNoExpand, kRegExpandSz,
         Utf16Bytes(u"%VDM_REGISTRY_TEST_VAR%")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        ASSERT_EQ(Key().SetValue("path", kRegExpandSz, testCase.stored), kErrorSuccess);
        std::uint32_t size = 0;
        std::uint32_t type = 0;
        // The size query has to do the expansion too, since the stored size says nothing about the
        // size of the result.
        ASSERT_EQ(Key().GetValue("", "path", testCase.flags, &type, nullptr, &size), kErrorSuccess);
        EXPECT_EQ(size, testCase.expected.size()) << "the size query tells the expanded size";
        std::vector<std::byte> buffer(128);
        // The query left the exact size here; the second read states the whole buffer instead.
        size = static_cast<std::uint32_t>(buffer.size());
        ASSERT_EQ(Key().GetValue("", "path", testCase.flags, &type, buffer.data(), &size), kErrorSuccess);
        EXPECT_EQ(type, testCase.expectedType);
        EXPECT_EQ(std::vector<std::byte>(buffer.begin(), buffer.begin() + size), testCase.expected);
    }
#ifndef _WIN32
    // Unterminated, the text ends with its data. (Wine 8 reads on past the data here.)
    ASSERT_EQ(Key().SetValue("path", kRegExpandSz, Utf16Bytes(u"%VDM_REGISTRY_TEST_VAR%!", false)), kErrorSuccess);
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    ASSERT_EQ(ReadValue(Key(), "", "path", kRrfRtRegSz, type, data), kErrorSuccess);
    // The expected bytes end in a null although the stored ones do not: expansion gives a
    // terminated string.
    EXPECT_EQ(data, Utf16Bytes(u"HELLO!"));
#endif
    // The environment belongs to the whole process, so the variable is taken out for the tests
    // that run after this one.
    UnsetEnv("VDM_REGISTRY_TEST_VAR");
}

TEST_F(RegistryValuesTest, ReadsAValueOfASubKey) {
    RegistryKey child;
    ASSERT_EQ(Key().Create("Child", kKeyAllAccess, child), kErrorSuccess);
    ASSERT_EQ(child.SetValue("Number", kRegDword, DwordBytes(42)), kErrorSuccess);
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    // Both names are spelled in another case than when they were created: key names and value
    // names are found without regard to it.
    EXPECT_EQ(ReadValue(Key(), "CHILD", "number", kRrfRtRegDword, type, data), kErrorSuccess);
    EXPECT_EQ(data, DwordBytes(42));
    // A missing subkey and a missing value give the same error, so a caller cannot tell them apart
    // by the status.
    EXPECT_EQ(ReadValue(Key(), "Missing", "Number", kRrfRtAny, type, data), kErrorFileNotFound);
    EXPECT_EQ(ReadValue(Key(), "Child", "Missing", kRrfRtAny, type, data), kErrorFileNotFound);
    // The subkey is opened for reading on its own: a handle that may only enumerate reads through it,
    // but not its own values.
    RegistryKey listOnly;
    // An empty name opens the same key again, here with fewer rights than Key() has.
    ASSERT_EQ(Key().Open("", kKeyEnumerateSubKeys, listOnly), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("Own", kRegDword, DwordBytes(1)), kErrorSuccess);
    EXPECT_EQ(ReadValue(listOnly, "Child", "Number", kRrfRtAny, type, data), kErrorSuccess);
    EXPECT_EQ(ReadValue(listOnly, "", "Own", kRrfRtAny, type, data), kErrorAccessDenied);
}

TEST_F(RegistryValuesTest, ValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
    ASSERT_EQ(Key().SetValue("CaseVal", kRegDword, DwordBytes(1)), kErrorSuccess);
    // Finds the value under its other spelling and replaces its data; it neither adds a second
    // value nor renames the first.
    ASSERT_EQ(Key().SetValue("CASEVAL", kRegDword, DwordBytes(2)), kErrorSuccess);
    std::uint32_t type = 0;
    SystemError status = 0;
    EXPECT_EQ(QueryAll(Key(), "caseval", type, status), DwordBytes(2));
    EXPECT_EQ(ValueNames(Key()), std::vector<std::string>{"CaseVal"});
    // The default value is a value of its own.
    ASSERT_EQ(Key().SetValue("", kRegSz, Utf16Bytes(u"default")), kErrorSuccess);
    // The empty name is listed like any other and comes first.
    EXPECT_EQ(ValueNames(Key()), (std::vector<std::string>{"", "CaseVal"}));
    EXPECT_EQ(Key().DeleteValue("CASEVAL"), kErrorSuccess);
    EXPECT_EQ(ValueNames(Key()), std::vector<std::string>{""});
    // The delete above took the value away under a different spelling, so its first spelling must
    // be gone as well.
    EXPECT_EQ(Key().DeleteValue("CaseVal"), kErrorFileNotFound);
    EXPECT_EQ(Key().DeleteValue(""), kErrorSuccess);
    // With the default value deleted the key still exists, but the existence check on the empty
    // name fails.
    EXPECT_EQ(Key().QueryValue("", nullptr, nullptr, nullptr), kErrorFileNotFound);
}

TEST_F(RegistryValuesTest, AnyCharacterMayBeInAName) {
    // Covers path separators, dots, characters that an escaping scheme might use itself, spaces
    // and control characters, text outside ASCII, and long names up to the limit. A backslash
    // separates keys in a path but is an ordinary character in a value name.
    const std::string names[] = {
        "a/b",         "a\\b",  ".",           "..",    "%41",        "=x",          "~t",
        "#h",          " sp ",  "tab\t",       "é",     "\xF0\x9F\x98\x80", "日本語", std::string(1, '\x01'),
        std::string(300, 'v'), std::string(200, 'e') + "\xC3\xA9", std::string(kMaxValueNameLength, 'w'),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 40));
        // The data is the start of the name, which differs for every entry, so a read that lands
        // on another value is noticed.
        ASSERT_EQ(Key().SetValue(name, kRegBinary, RawBytes(name.substr(0, 10))), kErrorSuccess);
        std::uint32_t type = 0;
        SystemError status = 0;
        EXPECT_EQ(QueryAll(Key(), name, type, status), RawBytes(name.substr(0, 10)));
        EXPECT_EQ(status, kErrorSuccess);
    }
    std::vector<std::string> listed = ValueNames(Key());
    std::vector<std::string> expected(std::begin(names), std::end(names));
    // Both lists are sorted bytewise because only the set of names matters here; the order of
    // enumeration has its own test.
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    // One more is too long.
    EXPECT_EQ(Key().SetValue(std::string(kMaxValueNameLength + 1, 'w'), kRegDword, DwordBytes(1)),
              kErrorInvalidParameter);
}

TEST_F(RegistryValuesTest, EnumeratesValuesInNameOrder) {
    // Written out of order, so the order read back cannot simply be that of writing.
    const std::vector<std::string> written = {"b", "_a", "Za", "a", "A1", "[x", "~t", "\xC3\xA9t\xC3\xA9", "Ea", "0"};
    for (const std::string& name : written) ASSERT_EQ(Key().SetValue(name, kRegDword, DwordBytes(1)), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("", kRegDword, DwordBytes(1)), kErrorSuccess);
    // Without regard to case, letters after "_" and "[" as their lower-case forms are.
    const std::vector<std::string> expected = {"", "0", "[x", "_a", "a", "A1", "b", "Ea", "Za", "~t",
                                               "\xC3\xA9t\xC3\xA9"};
    // Comparing lower-case forms puts "[" (0x5B) and "_" (0x5F) before "a" (0x61); with upper-case
    // forms they would follow "Za". "a" comes before "A1" as its beginning, and "~t" and the
    // accented name come last.
    EXPECT_EQ(ValueNames(Key()), expected);
}

TEST_F(RegistryValuesTest, EnumValueBuffers) {
    ASSERT_EQ(Key().SetValue("abcde", kRegBinary, QwordBytes(0x1122334455667788ULL)), kErrorSuccess);
    const struct {
        std::string what;
        // Counts the terminating null: "abcde" needs 6, and 5 is one too few.
        std::uint32_t nameCapacity;
        std::uint32_t dataCapacity;
        SystemError expected;
        bool nameGiven;
    } cases[] = {
        {"name without room for its null", 5, 8, kErrorMoreData, false},
        {"name fits, data short", 6, 4, kErrorMoreData, true},
        {"both fit", 6, 8, kErrorSuccess, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Stands in for the caller's earlier contents, to show that a name that does not fit
        // leaves the string alone.
        std::string name = "unchanged";
        std::uint32_t type = 0;
        std::uint32_t size = testCase.dataCapacity;
        std::vector<std::byte> data(16);
        // A short name buffer and a short data buffer give the same status. Only the name tells
        // them apart: it is filled in when just the data did not fit.
        EXPECT_EQ(Key().EnumValue(0, testCase.nameCapacity, name, &type, data.data(), &size), testCase.expected);
        EXPECT_EQ(name, testCase.nameGiven ? "abcde" : "unchanged");
        EXPECT_EQ(type, kRegBinary);
        // Type and size are told in all three cases, so one failed call is enough to learn the
        // data size.
        EXPECT_EQ(size, 8u);
    }
    std::string name;
    std::uint32_t size = 0;
    // Without a data buffer this is a size query, as with the other reads, and a size of 0 is no
    // error.
    EXPECT_EQ(Key().EnumValue(0, 16, name, nullptr, nullptr, &size), kErrorSuccess);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(Key().EnumValue(1, 16, name, nullptr, nullptr, nullptr), kErrorNoMoreItems);
    // Room for the null alone would be too little for any name but the empty one, yet past the
    // last value the answer is still the end of the list, not kErrorMoreData.
    EXPECT_EQ(Key().EnumValue(1, 1, name, nullptr, nullptr, nullptr), kErrorNoMoreItems);
}

TEST_F(RegistryValuesTest, QueryInfoCountsInUtf16Units) {
    RegistryKeyInfo info;
    // An empty key gives zeros throughout, not an error.
    ASSERT_EQ(Key().QueryInfo(info), kErrorSuccess);
    EXPECT_EQ(info.subKeys, 0u);
    EXPECT_EQ(info.values, 0u);
    EXPECT_EQ(info.maxSubKeyLength, 0u);
    EXPECT_EQ(info.maxValueNameLength, 0u);
    EXPECT_EQ(info.maxValueLength, 0u);

    RegistryKey child;
    ASSERT_EQ(Key().Create("sub", kKeyAllAccess, child), kErrorSuccess);
    ASSERT_EQ(Key().Create("\xF0\x9F\x98\x80long", kKeyAllAccess, child), kErrorSuccess);  // 2 + 4 units
    // The default value counts as a value, with a name of length 0 and 8 bytes of data.
    ASSERT_EQ(Key().SetValue("", kRegSz, Utf16Bytes(u"abc")), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("\xC3\xA9t\xC3\xA9", kRegBinary, std::vector<std::byte>(26)), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("x", kRegDword, DwordBytes(1)), kErrorSuccess);
    ASSERT_EQ(Key().QueryInfo(info), kErrorSuccess);
    EXPECT_EQ(info.subKeys, 2u);
    // The first character of the longer name takes 4 bytes in UTF-8 but 2 UTF-16 units, so the
    // name counts 6, not 8.
    EXPECT_EQ(info.maxSubKeyLength, 6u);
    EXPECT_EQ(info.values, 3u);
    // The accented name is 5 bytes in UTF-8 and 3 units; the terminating null is not counted.
    EXPECT_EQ(info.maxValueNameLength, 3u);
    // Unlike the name lengths this one is in bytes: the largest of 8, 26 and 4.
    EXPECT_EQ(info.maxValueLength, 26u);
}

}  // namespace
}  // namespace vdm::test
