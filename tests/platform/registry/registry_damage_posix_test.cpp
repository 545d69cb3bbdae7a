// The Linux stand-in's value files damaged at rest (a disk error, a hand edit, something else in a
// value's place): the value is still listed, reading it reports kErrorRegistryCorrupt and never
// hands out data, the key's other values read as before, and writing or deleting the value mends
// it. Files of the earlier format (no checksum) still read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/system_error.h"
#include "platform/registry/registry.h"
#include "tests/platform/registry/registry_fixture.h"
#include "tests/support/stored_value_file.h"

namespace vdm::test {
namespace {

using namespace platform;

class RegistryDamageTest : public RegistryTest {
protected:
    std::filesystem::path File(std::string_view name) const {
        return StoredValueFile(RegistryHive::currentUser, KeyPath(), name);
    }

    // Every way of reading `name` reports the damage, none hands out data; the name is listed.
    void ExpectDamaged(std::string_view name) {
        std::uint32_t type = 0xFFFF;
        std::uint32_t size = 64;
        std::byte data[64] = {};
        EXPECT_EQ(Key().QueryValue(name, &type, data, &size), kErrorRegistryCorrupt);
        EXPECT_EQ(Key().QueryValue(name, nullptr, nullptr, nullptr), kErrorRegistryCorrupt);
        EXPECT_EQ(Key().GetValue({}, name, kRrfRtAny | kRrfZeroOnFailure, &type, data, &size), kErrorRegistryCorrupt);
        EXPECT_EQ(std::vector<std::byte>(data, data + 64), std::vector<std::byte>(64)) << "no data handed out";
        std::vector<std::byte> whole;
        EXPECT_EQ(ReadValue(Key(), {}, name, kRrfRtAny, type, whole), kErrorRegistryCorrupt);
        EXPECT_TRUE(whole.empty());

        const std::vector<std::string> names = ValueNames(Key());
        const auto listed = std::find(names.begin(), names.end(), name);
        ASSERT_NE(listed, names.end()) << "a damaged value is listed, not silently gone";
        const auto index = static_cast<std::uint32_t>(listed - names.begin());
        std::string enumerated;
        size = 64;
        EXPECT_EQ(Key().EnumValue(index, 1024, enumerated, &type, data, &size), kErrorRegistryCorrupt);
        EXPECT_EQ(Key().EnumValue(index, 1024, enumerated, nullptr, nullptr, nullptr), kErrorSuccess);
        EXPECT_EQ(enumerated, name);
        RegistryKeyInfo info;
        ASSERT_EQ(Key().QueryInfo(info), kErrorSuccess);
        EXPECT_EQ(info.values, names.size());
    }

    void ExpectReads(std::string_view name, std::uint32_t expectedType, const std::vector<std::byte>& expected) {
        std::uint32_t type = 0;
        SystemError status = 0;
        const std::vector<std::byte> data = QueryAll(Key(), name, type, status);
        EXPECT_EQ(status, kErrorSuccess) << name;
        EXPECT_EQ(type, expectedType) << name;
        EXPECT_EQ(data, expected) << name;
    }
};

// CRC-32 over header, name and data: no single flipped bit anywhere in the file goes unnoticed, the
// type and lengths in the header included (a flipped type once read back as a value of another
// type, a changed name length as other data).
TEST_F(RegistryDamageTest, EveryFlippedBitIsReported) {
    const std::vector<std::byte> secret = Utf16Bytes(u"s3cret");
    ASSERT_EQ(Key().SetValue("Setting", kRegSz, secret), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("Other", kRegDword, DwordBytes(7)), kErrorSuccess);
    const std::vector<std::byte> intact = ValueFileBytes(File("Setting"));
    for (std::size_t bit = 0; bit < intact.size() * 8; ++bit) {
        SCOPED_TRACE("bit " + std::to_string(bit));
        std::vector<std::byte> damaged = intact;
        damaged[bit / 8] ^= std::byte{static_cast<unsigned char>(1u << (bit % 8))};
        SetValueFileBytes(File("Setting"), damaged);
        std::uint32_t type = 0;
        std::uint32_t size = 0;
        ASSERT_EQ(Key().QueryValue("Setting", &type, nullptr, &size), kErrorRegistryCorrupt);
    }
    ExpectDamaged("Setting");
    ExpectReads("Other", kRegDword, DwordBytes(7));
    // Written again, the value is whole.
    ASSERT_EQ(Key().SetValue("Setting", kRegSz, secret), kErrorSuccess);
    ExpectReads("Setting", kRegSz, secret);
}

TEST_F(RegistryDamageTest, DamagedFilesOfEveryShapeAreReported) {
    const std::vector<std::byte> data = Utf16Bytes(u"value data");
    const struct {
        std::string what;
        std::function<void(const std::filesystem::path&)> damage;
    } cases[] = {
        {"cut short by one byte",
         [](const std::filesystem::path& file) {
             std::vector<std::byte> bytes = ValueFileBytes(file);
             bytes.pop_back();
             SetValueFileBytes(file, bytes);
         }},
        {"one byte too long",
         [](const std::filesystem::path& file) {
             std::vector<std::byte> bytes = ValueFileBytes(file);
             bytes.push_back(std::byte{0});
             SetValueFileBytes(file, bytes);
         }},
        {"emptied", [](const std::filesystem::path& file) { SetValueFileBytes(file, {}); }},
        {"half a header", [](const std::filesystem::path& file) { SetValueFileBytes(file, RawBytes("VDMC\x01\x00")); }},
        {"no value file at all", [](const std::filesystem::path& file) { SetValueFileBytes(file, RawBytes("hello\n")); }},
        {"old format, the name cut short",
         [](const std::filesystem::path& file) {
             SetValueFileBytes(file, OldFormatValueFile("Valu", kRegSz, Utf16Bytes(u"evalue data")));
         }},
        {"old format, the name longer than the file",
         [](const std::filesystem::path& file) {
             std::vector<std::byte> bytes = OldFormatValueFile("Value", kRegSz, {});
             bytes[8] = std::byte{0x40};
             SetValueFileBytes(file, bytes);
         }},
        {"a FIFO in its place (a read must not wait on it)",
         [](const std::filesystem::path& file) {
             std::filesystem::remove(file);
             ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
         }},
        {"a symbolic link to another value in its place",
         [](const std::filesystem::path& file) {
             std::filesystem::remove(file);
             std::filesystem::create_symlink(file.parent_path() / "=Other", file);
         }},
    };
    ASSERT_EQ(Key().SetValue("Other", kRegSz, Utf16Bytes(u"other")), kErrorSuccess);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        ASSERT_EQ(Key().SetValue("Value", kRegSz, data), kErrorSuccess);
        testCase.damage(File("Value"));
        ExpectDamaged("Value");
        ExpectReads("Other", kRegSz, Utf16Bytes(u"other"));
        // Deleting it mends the key.
        EXPECT_EQ(Key().DeleteValue("value"), kErrorSuccess);
        EXPECT_EQ(Key().QueryValue("Value", nullptr, nullptr, nullptr), kErrorFileNotFound);
        EXPECT_EQ(ValueNames(Key()), std::vector<std::string>{"Other"});
    }
}

// A name too long for a file name lives only in the value file's header: damaged data keeps the
// name; a damaged header leaves the value listed under its file name, by which it is deleted.
TEST_F(RegistryDamageTest, LongNamesStayListedWhenDamaged) {
    const std::string longName = "Long" + std::string(300, 'x');
    ASSERT_EQ(Key().SetValue(longName, kRegBinary, RawBytes("abc")), kErrorSuccess);
    std::filesystem::path file;
    for (const auto& entry : std::filesystem::directory_iterator(File("").parent_path())) {
        if (entry.path().filename().string().starts_with("=#")) file = entry.path();
    }
    ASSERT_FALSE(file.empty());

    FlipLastBit(file);
    ExpectDamaged(longName);

    SetValueFileBytes(file, RawBytes("garbage"));
    const std::string fileName = file.filename().string().substr(1);
    EXPECT_EQ(ValueNames(Key()), std::vector<std::string>{fileName});
    ExpectDamaged(fileName);
    EXPECT_EQ(Key().QueryValue(longName, nullptr, nullptr, nullptr), kErrorRegistryCorrupt)
        << "the file still is the long name's";
    EXPECT_EQ(Key().DeleteValue(fileName), kErrorSuccess);
    EXPECT_TRUE(ValueNames(Key()).empty());
}

// Values written before the store kept checksums read as they were, long names included, and
// are written in the current format when set again.
TEST_F(RegistryDamageTest, ValuesOfTheEarlierFormatStillRead) {
    const std::string longName = "Old" + std::string(300, 'y');
    const struct {
        std::string name;
        std::uint32_t type;
        std::vector<std::byte> data;
    } cases[] = {
        {"Text", kRegSz, Utf16Bytes(u"old text")},
        {"", kRegSz, Utf16Bytes(u"default")},
        {"Number", kRegDword, DwordBytes(0x12345678)},
        {"Nothing", kRegBinary, {}},
        {"Odd type", 0x12345, RawBytes("\x01\x02\x03")},
        {longName, kRegMultiSz, MultiUtf16Bytes({"a", "b"})},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name.substr(0, 20));
        ASSERT_EQ(Key().SetValue(testCase.name, kRegNone, {}), kErrorSuccess);
        std::filesystem::path file = File(testCase.name);
        if (!std::filesystem::exists(file)) {
            for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
                if (entry.path().filename().string().starts_with("=#")) file = entry.path();
            }
        }
        SetValueFileBytes(file, OldFormatValueFile(testCase.name, testCase.type, testCase.data));
        ExpectReads(testCase.name, testCase.type, testCase.data);
        RegistryKeyInfo info;
        ASSERT_EQ(Key().QueryInfo(info), kErrorSuccess);
        EXPECT_GE(info.maxValueLength, testCase.data.size());

        ASSERT_EQ(Key().SetValue(testCase.name, testCase.type, testCase.data), kErrorSuccess);
        EXPECT_EQ(ValueFileBytes(file).size(), 20 + testCase.name.size() + testCase.data.size()) << "the current format";
        ExpectReads(testCase.name, testCase.type, testCase.data);
    }
}

}  // namespace
}  // namespace vdm::test
