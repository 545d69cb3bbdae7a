// Flags, numbers and texts: which stored types each field kind takes, the exact load errors, what
// Save writes, and the rules for missing values.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/registry/registry_fixture.h"
#include "tests/support/registry_bytes.h"
#include "tests/tools/winregistry/test_records.h"
#include "tools/winregistry/winregistry.h"

namespace {

using mapping_test::Scalars;
using namespace vdm::platform;
using namespace vdm::test;
using vdm::winregistry::Load;
using vdm::winregistry::Save;

// Runs Load and Save on the flat Scalars record against raw registry data, checking each direction
// on its own before the round trips. Load tests write bytes straight into the test key and start
// from a record filled with known values, so a changed field stands out in a comparison of the
// whole record. Save tests read back the stored type and bytes, then load them again. Further
// tests cover errors, missing keys and values, and what Save leaves in place.
class MappingScalarsTest : public RegistryTest {};

// Every field set, none to its zero, so that a load that touches a field shows.
Scalars Filled() {
    // The numbers all differ, so a value that lands in the wrong field also breaks the comparison.
    Scalars record;
    record.Flag = true;
    record.I8 = 11;
    record.I16 = 12;
    record.I32 = 13;
    record.I64 = 14;
    record.U8 = 15;
    record.U16 = 16;
    record.U32 = 17;
    record.U64 = 18;
    record.F32 = 19.5F;
    record.F64 = 20.25;
    record.Text = "before";
    return record;
}

// The word names the kind and the type gives the exact C++ spelling: I8 to I64 share "int" and U8
// to U64 share "uint", so a bad I16 reads "cannot unmarshal int into field
// mapping_test::Scalars.I16 of type std::int16_t".
std::string FieldError(const std::string& word, const std::string& field, const std::string& type) {
    return "reg: cannot unmarshal " + word + " into field mapping_test::Scalars." + field + " of type " + type;
}

TEST_F(MappingScalarsTest, LoadTakesTheStoredTypesOfEachKindAndRefusesTheOthers) {
    // Integers keep their low bits: 0x1FF gives I8 the byte 0xFF, which is -1, and 0x12345 gives
    // U16 0x2345. A DWORD widens without its sign, so 0xFFFFFFFF is 4294967295 in I64 but -1 in
    // I32. A flag looks at the whole number: 1 << 40 is true although its low 32 bits are zero.
    // Three bytes are too short for a DWORD and fail.
    const struct {
        std::string name;
        std::uint32_t type;
        std::vector<std::byte> data;
        std::function<void(Scalars&)> change;  // what the load changes; none when it fails
        std::string error;
    } cases[] = {
        {"Flag", kRegDword, DwordBytes(0), [](Scalars& r) { r.Flag = false; }, ""},
        {"Flag", kRegDword, DwordBytes(7), [](Scalars& r) { r.Flag = true; }, ""},
        {"Flag", kRegQword, QwordBytes(1ULL << 40), [](Scalars& r) { r.Flag = true; }, ""},
        {"Flag", kRegSz, Utf16Bytes(std::string_view("1")), nullptr, FieldError("bool", "Flag", "bool")},
        {"I8", kRegDword, DwordBytes(0x1FF), [](Scalars& r) { r.I8 = -1; }, ""},
        {"I16", kRegSz, Utf16Bytes(std::string_view("5")), nullptr, FieldError("int", "I16", "std::int16_t")},
        {"I32", kRegQword, QwordBytes(0x1'0000'0005ULL), [](Scalars& r) { r.I32 = 5; }, ""},
        {"I32", kRegDword, DwordBytes(0xFFFFFFFF), [](Scalars& r) { r.I32 = -1; }, ""},
        {"I32", kRegDword, RawBytes("abc"), nullptr, FieldError("int", "I32", "std::int32_t")},
        {"I64", kRegDword, DwordBytes(0xFFFFFFFF), [](Scalars& r) { r.I64 = 4294967295; }, ""},
        {"I64", kRegQword, QwordBytes(0xFFFFFFFFFFFFFFFFULL), [](Scalars& r) { r.I64 = -1; }, ""},
        {"U8", kRegBinary, DwordBytes(1), nullptr, FieldError("uint", "U8", "std::uint8_t")},
        {"U16", kRegQword, QwordBytes(0x12345), [](Scalars& r) { r.U16 = 0x2345; }, ""},
        {"U32", kRegMultiSz, MultiUtf16Bytes({"1"}), nullptr, FieldError("uint", "U32", "std::uint32_t")},
        {"U64", kRegQword, QwordBytes(std::numeric_limits<std::uint64_t>::max()),
         [](Scalars& r) { r.U64 = std::numeric_limits<std::uint64_t>::max(); }, ""},
        {"F32", kRegSz, Utf16Bytes(std::string_view("0.5")), [](Scalars& r) { r.F32 = 0.5F; }, ""},
        {"F32", kRegSz, Utf16Bytes(std::string_view("1e300")), nullptr, FieldError("float", "F32", "float")},
        {"F64", kRegSz, Utf16Bytes(std::string_view("0.1")), [](Scalars& r) { r.F64 = 0.1; }, ""},
        {"F64", kRegExpandSz, Utf16Bytes(std::string_view("-2.5e3")), [](Scalars& r) { r.F64 = -2500; }, ""},
        {"F64", kRegSz, Utf16Bytes(std::string_view("1.5x")), nullptr, FieldError("float", "F64", "double")},
        {"F64", kRegDword, DwordBytes(1), nullptr, FieldError("float", "F64", "double")},
        {"Text", kRegSz, Utf16Bytes(std::string_view("Grüße"), false), [](Scalars& r) { r.Text = "Grüße"; }, ""},
        {"Text", kRegExpandSz, Utf16Bytes(std::string_view("%PATH%")), [](Scalars& r) { r.Text = "%PATH%"; }, ""},
        {"Text", kRegSz, Utf16Bytes(std::u16string_view(u"a\0b", 3)), [](Scalars& r) { r.Text = "a"; }, ""},
        {"Text", kRegSz, {}, [](Scalars& r) { r.Text.clear(); }, ""},
        {"Text", kRegDword, DwordBytes(1), nullptr, FieldError("string", "Text", "std::string")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " stored as type " + std::to_string(c.type));
        // Empties the key so that the previous row's value is not loaded along with this one; a
        // leftover bad value would fail a row that should pass.
        ASSERT_EQ(Key().DeleteTree(""), kErrorSuccess);
        ASSERT_EQ(Key().SetValue(c.name, c.type, c.data), kErrorSuccess);

        Scalars record = Filled();
        const auto loaded = Load(Key(), "", record);
        // Starts from the same values as the loaded record and takes on just the row's change, so
        // a load that also touches another field fails the row.
        Scalars expected = Filled();
        if (c.change) {
            ASSERT_TRUE(loaded.has_value()) << loaded.error().text;
            c.change(expected);
        } else {
            ASSERT_FALSE(loaded.has_value());
            EXPECT_EQ(loaded.error().text, c.error);
            // The error carries its parts besides the text: Struct holds the record name with its
            // namespace, Field the member name alone.
            ASSERT_TRUE(loaded.error().unmarshal.has_value());
            EXPECT_EQ(loaded.error().unmarshal->Struct, "mapping_test::Scalars");
            EXPECT_EQ(loaded.error().unmarshal->Field, c.name);
        }
        // Also checked after a refused load, where the field must still hold its value from
        // Filled().
        EXPECT_EQ(record, expected);
    }
}

TEST_F(MappingScalarsTest, MissingValuesLeaveEveryFieldAsItWas) {
    // The key exists and is not empty, but no field of the record has this name, so the load
    // succeeds without reading anything into the record.
    ASSERT_EQ(Key().SetValue("Unrelated", kRegSz, Utf16Bytes(std::string_view("x"))), kErrorSuccess);
    Scalars record = Filled();
    const auto loaded = Load(Key(), "", record);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text;
    EXPECT_EQ(record, Filled());
}

TEST_F(MappingScalarsTest, AMissingKeyIsTheRegistrysOwnErrorAndChangesNothing) {
    Scalars record = Filled();
    const auto loaded = Load(Key(), "Nowhere\\Below", record);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().system, kErrorFileNotFound);
    // The unmarshal part belongs to values of the wrong form. Here no value was reached, so just
    // the system code is set.
    EXPECT_FALSE(loaded.error().unmarshal.has_value());
    EXPECT_EQ(record, Filled());
}

// Fields load in the order of RegistryFields: Flag and I8 are taken, I16 holds a text and stops
// the load, and Text, though stored correctly, comes later and stays "before".
TEST_F(MappingScalarsTest, TheFirstErrorEndsTheLoadAndKeepsWhatCameBefore) {
    ASSERT_EQ(Key().SetValue("Flag", kRegDword, DwordBytes(0)), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("I8", kRegDword, DwordBytes(3)), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("I16", kRegSz, Utf16Bytes(std::string_view("bad"))), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("Text", kRegSz, Utf16Bytes(std::string_view("after"))), kErrorSuccess);

    Scalars record = Filled();
    const auto loaded = Load(Key(), "", record);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text, FieldError("int", "I16", "std::int16_t"));
    Scalars expected = Filled();
    expected.Flag = false;
    expected.I8 = 3;
    EXPECT_EQ(record, expected);
}

TEST_F(MappingScalarsTest, SaveWritesEachKindInItsRegistryForm) {
    Scalars record;
    record.Flag = true;
    record.I8 = -1;
    record.I16 = -2;
    record.I32 = std::numeric_limits<std::int32_t>::min();
    record.I64 = -1;
    record.U8 = 200;
    record.U16 = 65535;
    record.U32 = 0xDEADBEEF;
    record.U64 = 0x0123456789ABCDEFULL;
    record.F32 = 0.1F;
    record.F64 = 0.1;
    record.Text = "Grüße 密码";
    ASSERT_TRUE(Save(Key(), "", record).has_value());

    // Narrow integers are widened to 32 bits by their own sign: I8 -1 becomes 0xFFFFFFFF and I16
    // -2 becomes 0xFFFFFFFE, while U8 200 stays 200. The 64-bit fields take a QWORD whatever their
    // value, so I64 -1 fills all eight bytes.
    const struct {
        std::string name;
        std::uint32_t type;
        std::vector<std::byte> data;
    } stored[] = {
        {"Flag", kRegDword, DwordBytes(1)},
        {"I8", kRegDword, DwordBytes(0xFFFFFFFF)},
        {"I16", kRegDword, DwordBytes(0xFFFFFFFE)},
        {"I32", kRegDword, DwordBytes(0x80000000)},
        {"I64", kRegQword, QwordBytes(0xFFFFFFFFFFFFFFFFULL)},
        {"U8", kRegDword, DwordBytes(200)},
        {"U16", kRegDword, DwordBytes(65535)},
        {"U32", kRegDword, DwordBytes(0xDEADBEEF)},
        {"U64", kRegQword, QwordBytes(0x0123456789ABCDEFULL)},
        // A float is written as the double it widens to.
        {"F32", kRegSz, Utf16Bytes(std::string_view("0.10000000149011612"))},
        {"F64", kRegSz, Utf16Bytes(std::string_view("0.1"))},
        {"Text", kRegSz, Utf16Bytes(std::string_view("Grüße 密码"))},
    };
    for (const auto& s : stored) {
        SCOPED_TRACE(s.name);
        // QueryAll fills in the type and the status beside the data it returns, so all three are
        // checked; equal bytes under another type would be a different stored value.
        std::uint32_t type = 0;
        SystemError status;
        EXPECT_EQ(QueryAll(Key(), s.name, type, status), s.data);
        EXPECT_EQ(status, kErrorSuccess);
        EXPECT_EQ(type, s.type);
    }

    Scalars loaded;
    ASSERT_TRUE(Load(Key(), "", loaded).has_value());
    EXPECT_EQ(loaded, record);
}

TEST_F(MappingScalarsTest, FloatsAreStoredAsPlainDecimalsThatReadBackExactly) {
    // Includes the smallest positive double, 5e-324, and the largest finite one, where plain
    // decimals run to hundreds of digits.
    for (const double value : {0.1, 1e21, -0.25, 5e-324, 1.7976931348623157e308, 123456.789}) {
        SCOPED_TRACE(value);
        Scalars record;
        record.F64 = value;
        ASSERT_TRUE(Save(Key(), "", record).has_value());
        std::uint32_t type = 0;
        SystemError status;
        const std::u16string text = Utf16Text(QueryAll(Key(), "F64", type, status));
        // An empty text would pass this check too; the load below catches that, since F64 would
        // then not come back as the saved value.
        EXPECT_EQ(text.find_first_of(u"eE"), std::u16string::npos);
        Scalars loaded;
        ASSERT_TRUE(Load(Key(), "", loaded).has_value());
        // Compared without a tolerance: the stored digits have to identify exactly this double.
        EXPECT_EQ(loaded.F64, value);
    }
    // Pins the exact text for one large number: 1e21 is a 1 followed by 21 zeros, with neither an
    // exponent nor a decimal point.
    Scalars record;
    record.F64 = 1e21;
    ASSERT_TRUE(Save(Key(), "", record).has_value());
    std::uint32_t type = 0;
    SystemError status;
    EXPECT_EQ(QueryAll(Key(), "F64", type, status), Utf16Bytes(std::string_view("1000000000000000000000")));
}

TEST_F(MappingScalarsTest, SaveCreatesTheKeysOnTheWayAndNeverDeletesValues) {
    RegistryKey deep;
    // Creates Deep\Er but not Est below it, so the first save has a key to add and the second
    // meets a key that already holds a value.
    ASSERT_EQ(Key().Create("Deep\\Er", kKeyAllAccess, deep), kErrorSuccess);
    ASSERT_EQ(deep.SetValue("Stray", kRegSz, Utf16Bytes(std::string_view("kept"))), kErrorSuccess);

    Scalars record = Filled();
    ASSERT_TRUE(Save(Key(), "Deep\\Er\\Est", record).has_value());
    // Writes into the key that holds Stray. Save sets the record's values beside it and does not
    // clear the key first.
    ASSERT_TRUE(Save(Key(), "Deep\\Er", record).has_value());
    EXPECT_EQ(ValueNames(deep).size(), 13U);  // the record's twelve and the stray one
    std::uint32_t type = 0;
    SystemError status;
    EXPECT_EQ(QueryAll(deep, "Stray", type, status), Utf16Bytes(std::string_view("kept")));

    Scalars loaded;
    ASSERT_TRUE(Load(Key(), "Deep\\Er\\Est", loaded).has_value());
    EXPECT_EQ(loaded, record);
}

TEST_F(MappingScalarsTest, ATextWithANullInsideIsRefusedRatherThanCut) {
    Scalars record;
    // The length is needed: 6 characters, the null and 4 more make 11. Built from the literal
    // alone, the string would end at the null as "secret" and the save would have nothing to
    // refuse.
    record.Text = std::string("secret\0tail", 11);
    const auto saved = Save(Key(), "", record);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text, vdm::winregistry::kNullInTextText);
}

}  // namespace
