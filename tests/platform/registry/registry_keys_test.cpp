// Keys: creating and opening, names and their case, enumeration, deletion, deleted keys and access
// rights. The same expectations hold for Wine's registry (the Windows build) and for the Linux
// stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/event.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "tests/platform/registry/registry_fixture.h"

namespace vdm::test {
namespace {

using namespace platform;

using RegistryKeysTest = RegistryTest;

// Each call reuses the same `created` flag, so the checks show that Create writes it both ways:
// true when C is made, false when C is already there. The keys A and A\B come into being as
// parents of the first call, and the opens further down rely on them.
TEST_F(RegistryKeysTest, CreateMakesMissingParentsAndTellsWhetherItMadeTheKey) {
    RegistryKey key;
    bool created = false;
    ASSERT_EQ(Key().Create("A\\B\\C", kKeyAllAccess, key, &created), kErrorSuccess);
    EXPECT_TRUE(created);
    EXPECT_TRUE(key.IsOpen());
    ASSERT_EQ(Key().Create("A\\B\\C", kKeyAllAccess, key, &created), kErrorSuccess);
    EXPECT_FALSE(created);
    // A\B was made as a parent, not by name, yet it counts as existing, so the flag stays false.
    // The handle moves to A\B with read access, which is enough to list C below it.
    ASSERT_EQ(Key().Create("A\\B", kKeyRead, key, &created), kErrorSuccess);
    EXPECT_FALSE(created);
    EXPECT_EQ(SubKeyNames(key), std::vector<std::string>{"C"});

    RegistryKey opened;
    EXPECT_EQ(Key().Open("A\\B\\C", kKeyRead, opened), kErrorSuccess);
    EXPECT_EQ(Key().Open("A\\Missing", kKeyRead, opened), kErrorFileNotFound);
    EXPECT_EQ(Key().Open("A\\B\\C\\", kKeyRead, opened), kErrorSuccess) << "a trailing backslash is ignored";
    EXPECT_EQ(Key().Open("A\\\\B", kKeyRead, opened), kErrorSuccess) << "an empty name in the path is nothing";
    // Counterpart of the line above: if the rest of the path were dropped after the empty name,
    // this would open A and succeed. The error shows that the name after the doubled backslash is
    // still looked up.
    EXPECT_EQ(Key().Open("A\\\\Missing", kKeyRead, opened), kErrorFileNotFound);
    // A exists, so a lookup that skipped the leading backslash would succeed. The path itself is
    // refused, for Open and Create alike, with an error distinct from that of a missing key.
    EXPECT_EQ(Key().Open("\\A", kKeyRead, opened), kErrorBadPathname);
    EXPECT_EQ(Key().Create("\\A", kKeyAllAccess, opened), kErrorBadPathname);

    // "" is the key itself, once more.
    RegistryKey same;
    // The value is written through one handle and read through the other, which proves that both
    // stand for one key and not for a copy of it.
    ASSERT_EQ(Key().Open("", kKeyAllAccess, same), kErrorSuccess);
    ASSERT_EQ(same.SetValue("through the copy", kRegDword, DwordBytes(1)), kErrorSuccess);
    EXPECT_EQ(Key().QueryValue("through the copy", nullptr, nullptr, nullptr), kErrorSuccess);
}

TEST_F(RegistryKeysTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    RegistryKey key;
    ASSERT_EQ(Key().Create("Foo", kKeyAllAccess, key), kErrorSuccess);
    RegistryKey opened;
    EXPECT_EQ(Key().Open("FOO", kKeyRead, opened), kErrorSuccess);
    // Starts as true so that the check below fails if Create leaves the flag alone when it finds
    // "Foo" under another spelling.
    bool created = true;
    ASSERT_EQ(Key().Create("fOO", kKeyAllAccess, opened, &created), kErrorSuccess);
    EXPECT_FALSE(created);
    EXPECT_EQ(SubKeyNames(Key()), std::vector<std::string>{"Foo"});

    // Letters the registry takes for the same letter: upper and lower case that map to each other.
    // One-way mappings (Kelvin sign, dotted I, final sigma, title-case digraphs) stay apart.
    const struct {
        // `first` is the spelling the key is created with, `second` the one it is looked up by,
        // and `same` tells whether that lookup must find it.
        std::string first;
        std::string second;
        bool same;
    } pairs[] = {
        {"\xC3\x89", "\xC3\xA9", true},              // É é
        {"\xC5\xB8", "\xC3\xBF", true},              // Ÿ ÿ
        {"\xCE\x91", "\xCE\xB1", true},              // Α α
        {"\xD0\x94", "\xD0\xB4", true},              // Д д
        {"\xEF\xBC\xA1", "\xEF\xBD\x81", true},      // Ａ ａ
        {"\xE1\x82\xA0", "\xE2\xB4\x80", true},      // Ⴀ ⴀ
        {"\xC7\x84", "\xC7\x86", true},              // Ǆ ǆ
        {"\xC7\x85", "\xC7\x86", false},             // ǅ ǆ
        {"\xE2\x84\xAA", "k", false},                // Kelvin sign, k
        {"\xC4\xB0", "i", false},                    // İ i
        {"\xC4\xB1", "I", false},                    // ı I
        {"\xCF\x82", "\xCF\x83", false},             // ς σ
        {"\xE1\xBA\x9E", "\xC3\x9F", false},         // ẞ ß
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", false},  // 𐐀 𐐨: beyond the BMP
    };
    // Each round must delete its key, because neighbouring pairs share letters. If the key made
    // from U+01C4 stayed, the next pair's lookup of U+01C6 would find it and succeed where a miss
    // is expected.
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.first + " / " + pair.second);
        RegistryKey made;
        ASSERT_EQ(Key().Create("cf" + pair.first, kKeyAllAccess, made), kErrorSuccess);
        EXPECT_EQ(Key().Open("cf" + pair.second, kKeyRead, opened), pair.same ? kErrorSuccess : kErrorFileNotFound);
        EXPECT_EQ(made.Close(), kErrorSuccess);
        // After a matching pair `opened` still holds this key, so the deletion also has to succeed
        // while a handle is open.
        ASSERT_EQ(Key().DeleteSubKey("cf" + pair.first), kErrorSuccess);
    }
}

TEST_F(RegistryKeysTest, EnumeratesSubKeysInTheRegistrysOrder) {
    // Compared without regard to case (as lower case), by UTF-16 unit, shorter first.
    const std::vector<std::string> written = {
        "b", "_a", "Za", "a", "A1", "a0", "[x", "~t", "\xC3\xA9t\xC3\xA9", "Ea", "\xC3\x89" "a", "zz", "0", "9", "-",
        "ab", "\xC3\xBF", "\xC5\xB8x", "\xC3\x9Fx", "\xCE\x91", "\xCE\xB1" "b", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1",
        "\xE2\x84\xAA", "l", "\xEE\x80\x80"};
    // The names are created out of order, so a listing in order of creation would fail. No two of
    // them are equal without regard to case, so each call makes a key of its own.
    for (const std::string& name : written) {
        RegistryKey key;
        ASSERT_EQ(Key().Create(name, kKeyAllAccess, key), kErrorSuccess) << name;
    }
    // "[x" (0x5B) and "_a" (0x5F) precede "a" (0x61), which holds for lower case only; as upper
    // case, "A" (0x41) would come first. U+1F600 precedes U+E000 because its first UTF-16 unit is
    // 0xD83D. The Kelvin sign is not folded to "k", or it would stand before "l". Literals such as
    // "\xC3\x89" "a" are split because the "a" would otherwise be read as another hex digit of the
    // escape.
    const std::vector<std::string> expected = {
        "-", "0", "9", "[x", "_a", "a", "a0", "A1", "ab", "b", "Ea", "l", "Za", "zz", "~t", "\xC3\x9Fx",
        "\xC3\x89" "a", "\xC3\xA9t\xC3\xA9", "\xC3\xBF", "\xC5\xB8x", "\xCE\x91", "\xCE\xB1" "b", "\xE2\x84\xAA",
        "\xF0\x9F\x98\x80", "\xEE\x80\x80", "\xEF\xBC\xA1"};
    EXPECT_EQ(SubKeyNames(Key()), expected);
}

TEST_F(RegistryKeysTest, EnumKeyNeedsRoomForTheTerminatingNull) {
    RegistryKey key;
    ASSERT_EQ(Key().Create("abcde", kKeyAllAccess, key), kErrorSuccess);
    const struct {
        // Counted with the terminating null: "abcde" has five characters, so 5 is still too small
        // and 6 is the least that works.
        std::uint32_t capacity;
        SystemError expected;
    } cases[] = {{4, kErrorMoreData}, {5, kErrorMoreData}, {6, kErrorSuccess}, {300, kErrorSuccess}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.capacity);
        // A marker that shows whether a failed call touched the output: with too little room the
        // caller's string must stay as it was.
        std::string name = "unchanged";
        EXPECT_EQ(Key().EnumKey(0, testCase.capacity, name), testCase.expected);
        EXPECT_EQ(name, testCase.expected == kErrorSuccess ? "abcde" : "unchanged");
    }
    std::string name;
    EXPECT_EQ(Key().EnumKey(1, 300, name), kErrorNoMoreItems);
    // Past the last key the index decides, not the room: a capacity of 1 could hold no name, yet
    // the answer is the end of the list and not kErrorMoreData, so a listing loop still ends.
    EXPECT_EQ(Key().EnumKey(1, 1, name), kErrorNoMoreItems);
}

TEST_F(RegistryKeysTest, AnyCharacterButBackslashMayBeInAKeyName) {
    std::string replaced = std::string(128, 'x');
    // Each invalid byte becomes one U+FFFD, which takes three bytes in UTF-8. The kept name is
    // therefore 128 + 128 = 256 characters but 128 + 384 = 512 bytes, and it is accepted because
    // the length limit counts characters, not bytes.
    for (int count = 0; count < 128; ++count) replaced += "\xEF\xBF\xBD";
    const struct {
        std::string written;
        std::string kept;  // invalid UTF-8 arrives as U+FFFD, as a Windows program would send it
    } names[] = {
        {"a/b", "a/b"}, {".", "."}, {"..", ".."}, {"%41", "%41"}, {"=x", "=x"}, {"~t", "~t"}, {"#h", "#h"},
        {" sp", " sp"}, {"sp ", "sp "}, {"tab\t", "tab\t"}, {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {std::string(1, '\x01'), std::string(1, '\x01')}, {std::string(256, 'k'), std::string(256, 'k')},
        {std::string(128, 'x') + std::string(128, '\xFF'), replaced}, {"\xE6\x97\xA5", "\xE6\x97\xA5"},
    };
    std::vector<std::string> expected;
    for (const auto& name : names) {
        SCOPED_TRACE(name.kept.substr(0, 40));
        RegistryKey key;
        ASSERT_EQ(Key().Create(name.written, kKeyAllAccess, key), kErrorSuccess);
        // The key carries its own name as data, so the read below notices if opening one odd name,
        // such as "%41" or "..", led to a different key.
        ASSERT_EQ(key.SetValue("name", kRegBinary, RawBytes(name.kept)), kErrorSuccess);
        RegistryKey opened;
        EXPECT_EQ(Key().Open(name.kept, kKeyRead, opened), kErrorSuccess);
        std::uint32_t type = 0;
        SystemError status = 0;
        EXPECT_EQ(QueryAll(opened, "name", type, status), RawBytes(name.kept));
        expected.push_back(name.kept);
    }
    std::vector<std::string> listed = SubKeyNames(Key());
    // Both lists are sorted the same way because this test is about which names survive, not about
    // the order of enumeration.
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    RegistryKey key;
    // One character more than the longest names accepted above.
    EXPECT_EQ(Key().Create(std::string(257, 'k'), kKeyAllAccess, key), kErrorInvalidParameter);
    std::string deep;
    // The path grows to 600 characters, well past 256, so the limit applies to each name and not
    // to the whole path. It also ends in a backslash, which Create has to ignore.
    for (int level = 0; level < 100; ++level) deep += "level\\";
    EXPECT_EQ(Key().Create(deep, kKeyAllAccess, key), kErrorSuccess);
}

TEST_F(RegistryKeysTest, DeletesLeavesTreesAndRefusesKeysWithSubKeys) {
    RegistryKey key;
    ASSERT_EQ(Key().Create("Tree\\Child\\Grandchild", kKeyAllAccess, key), kErrorSuccess);
    ASSERT_EQ(key.SetValue("v", kRegDword, DwordBytes(1)), kErrorSuccess);
    ASSERT_EQ(Key().Create("Leaf", kKeyAllAccess, key), kErrorSuccess);
    ASSERT_EQ(key.SetValue("v", kRegDword, DwordBytes(1)), kErrorSuccess);

    // The refusal must leave everything in place; the listing after it and the later DeleteTree
    // both need "Tree" to be still there.
    EXPECT_EQ(Key().DeleteSubKey("Tree"), kErrorAccessDenied) << "a key with subkeys";
    EXPECT_EQ(SubKeyNames(Key()), (std::vector<std::string>{"Leaf", "Tree"}));
    EXPECT_EQ(Key().DeleteSubKey("LEAF"), kErrorSuccess) << "a key with values only";
    EXPECT_EQ(Key().DeleteSubKey("Leaf"), kErrorFileNotFound);
    EXPECT_EQ(Key().DeleteSubKey("Missing\\Deeper"), kErrorFileNotFound);
    EXPECT_EQ(Key().DeleteTree("Missing"), kErrorFileNotFound);
    EXPECT_EQ(Key().DeleteTree("tree"), kErrorSuccess);
    EXPECT_TRUE(SubKeyNames(Key()).empty());

    // "" through DeleteSubKey deletes the key itself; through DeleteTree it empties the key.
    ASSERT_EQ(Key().Create("Self", kKeyRead, key), kErrorSuccess);
    // The handle has read access only, and that is enough: deleting a key does not depend on the
    // rights of the handle it is reached through.
    EXPECT_EQ(key.DeleteSubKey(""), kErrorSuccess);
    EXPECT_TRUE(SubKeyNames(Key()).empty());
    ASSERT_EQ(Key().Create("Full\\A\\B", kKeyAllAccess, key), kErrorSuccess);
    // Moves `key` from Full\A\B up to Full, so that the emptying starts at the top and has both a
    // subkey chain and a value to remove.
    ASSERT_EQ(Key().Create("Full", kKeyAllAccess, key), kErrorSuccess);
    ASSERT_EQ(key.SetValue("v", kRegDword, DwordBytes(1)), kErrorSuccess);
    EXPECT_EQ(key.DeleteTree(""), kErrorSuccess);
    RegistryKeyInfo info;
    // The handle must still work here: emptying a key, unlike deleting it, leaves its open handles
    // valid.
    ASSERT_EQ(key.QueryInfo(info), kErrorSuccess);
    EXPECT_EQ(info.subKeys, 0u);
    EXPECT_EQ(info.values, 0u);
    EXPECT_EQ(SubKeyNames(Key()), std::vector<std::string>{"Full"});
}

TEST_F(RegistryKeysTest, AKeyDeletedUnderAnOpenHandleIsDeletedForIt) {
    RegistryKey key;
    ASSERT_EQ(Key().Create("Doomed\\Inner", kKeyAllAccess, key), kErrorSuccess);
    ASSERT_EQ(key.SetValue("v", kRegDword, DwordBytes(1)), kErrorSuccess);
    ASSERT_EQ(Key().DeleteTree("Doomed"), kErrorSuccess);
    // A new key of the same name is another key.
    RegistryKey successor;
    // Makes the old path valid again. A handle that found its key by path on each call would now
    // reach this key, and the calls below would succeed instead of reporting the deletion.
    ASSERT_EQ(Key().Create("Doomed\\Inner", kKeyAllAccess, successor), kErrorSuccess);

    ManualResetEvent event;
    RegistryKeyInfo info;
    std::string name;
    // Large enough for the four bytes of a DWORD, so a lack of room cannot be the reason why the
    // reads fail.
    std::uint32_t size = 4;
    std::byte buffer[4];
    RegistryKey other;
    const struct {
        std::string what;
        std::function<SystemError()> call;
    } calls[] = {
        {"SetValue", [&] { return key.SetValue("v", kRegDword, DwordBytes(2)); }},
        {"QueryValue", [&] { return key.QueryValue("v", nullptr, buffer, &size); }},
        {"GetValue", [&] { return key.GetValue("", "v", kRrfRtAny, nullptr, buffer, &size); }},
        {"DeleteValue", [&] { return key.DeleteValue("v"); }},
        {"EnumKey", [&] { return key.EnumKey(0, 300, name); }},
        {"EnumValue", [&] { return key.EnumValue(0, 300, name, nullptr, nullptr, nullptr); }},
        {"QueryInfo", [&] { return key.QueryInfo(info); }},
        {"Create", [&] { return key.Create("x", kKeyAllAccess, other); }},
        {"Open", [&] { return key.Open("", kKeyRead, other); }},
        {"DeleteSubKey", [&] { return key.DeleteSubKey(""); }},
        {"NotifyChange", [&] { return key.NotifyChange(true, kRegNotifyChangeLastSet, &event, true); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.what);
        EXPECT_EQ(call.call(), kErrorKeyDeleted);
    }
    EXPECT_EQ(key.Close(), kErrorSuccess);
    EXPECT_FALSE(key.IsOpen());
    std::uint32_t type = 0;
    SystemError status = 0;
    // The returned data is of no interest, just the status. The successor never had a "v", so
    // finding one would mean that the SetValue through the dead handle had landed in it.
    QueryAll(successor, "v", type, status);
    EXPECT_EQ(status, kErrorFileNotFound) << "the successor stays untouched";
}

TEST_F(RegistryKeysTest, AccessRightsOfAHandleAreChecked) {
    RegistryKey writer;
    ASSERT_EQ(Key().Create("Rights", kKeyAllAccess, writer), kErrorSuccess);
    ASSERT_EQ(writer.SetValue("v", kRegDword, DwordBytes(1)), kErrorSuccess);
    RegistryKey reader;
    ASSERT_EQ(Key().Open("Rights", kKeyRead, reader), kErrorSuccess);
    RegistryKey setter;
    ASSERT_EQ(Key().Open("Rights", kKeySetValue, setter), kErrorSuccess);
    RegistryKey nothing;
    // Asking for no rights at all still yields an open handle, which the table uses to show what
    // needs none.
    ASSERT_EQ(Key().Open("Rights", 0, nothing), kErrorSuccess);

    ManualResetEvent event;
    RegistryKeyInfo info;
    std::string name;
    RegistryKey child;
    const struct {
        std::string what;
        std::function<SystemError()> call;
        SystemError expected;
    } calls[] = {
        {"set through KEY_READ", [&] { return reader.SetValue("v", kRegDword, DwordBytes(2)); }, kErrorAccessDenied},
        {"delete value through KEY_READ", [&] { return reader.DeleteValue("v"); }, kErrorAccessDenied},
        {"read through KEY_READ", [&] { return reader.QueryValue("v", nullptr, nullptr, nullptr); }, kErrorSuccess},
        {"notify through KEY_READ",
         [&] { return reader.NotifyChange(false, kRegNotifyChangeLastSet, &event, true); }, kErrorSuccess},
        {"read through KEY_SET_VALUE", [&] { return setter.QueryValue("v", nullptr, nullptr, nullptr); },
         kErrorAccessDenied},
        {"list through KEY_SET_VALUE", [&] { return setter.EnumKey(0, 300, name); }, kErrorAccessDenied},
        {"list values through KEY_SET_VALUE", [&] { return setter.EnumValue(0, 300, name, nullptr, nullptr, nullptr); },
         kErrorAccessDenied},
        {"notify through KEY_SET_VALUE",
         [&] { return setter.NotifyChange(false, kRegNotifyChangeLastSet, &event, true); }, kErrorAccessDenied},
        {"empty through KEY_SET_VALUE", [&] { return setter.DeleteTree(""); }, kErrorAccessDenied},
        {"set through KEY_SET_VALUE", [&] { return setter.SetValue("v", kRegDword, DwordBytes(3)); }, kErrorSuccess},
        {"key information needs no right", [&] { return nothing.QueryInfo(info); }, kErrorSuccess},
        // Subkeys are reached through a handle without rights of its own.
        {"create below KEY_READ", [&] { return reader.Create("Child", kKeyAllAccess, child); }, kErrorSuccess},
        {"open below no rights", [&] { return nothing.Open("Child", kKeyRead, child); }, kErrorSuccess},
        {"delete below no rights", [&] { return nothing.DeleteSubKey("Child"); }, kErrorSuccess},
        {"empty a key with values through KEY_READ", [&] { return reader.DeleteTree(""); }, kErrorAccessDenied},
    };
    // The calls run in table order and build on each other: "Child" is created through `reader`,
    // then opened and at last deleted through `nothing`. The refused DeleteTree calls must leave
    // "v" alone, or the final check finds no value.
    for (const auto& call : calls) {
        SCOPED_TRACE(call.what);
        EXPECT_EQ(call.call(), call.expected);
    }
    // `event` is declared after `reader` and so is destroyed before it; closing here ends the
    // watch while the event still exists.
    EXPECT_EQ(reader.Close(), kErrorSuccess);  // sets the armed event: nothing left behind
    std::uint32_t type = 0;
    SystemError status = 0;
    // The attempts use different numbers: 1 is the starting value, 2 the refused write through
    // `reader`, 3 the allowed one through `setter`. The data thus tells which write took effect.
    EXPECT_EQ(QueryAll(writer, "v", type, status), DwordBytes(3)) << "only the allowed write happened";
}

}  // namespace
}  // namespace vdm::test
