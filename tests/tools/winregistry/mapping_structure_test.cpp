// Annotations ("-", a registry name, "omitempty", "embed"), base classes, nested records,
// references and values with their own text conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/registry/registry_fixture.h"
#include "tests/support/registry_bytes.h"
#include "tests/support/registry_listing.h"
#include "tests/tools/winregistry/test_records.h"
#include "tools/winregistry/winregistry.h"

namespace {

using mapping_test::Annotated;
using mapping_test::Document;
using mapping_test::Item;
using mapping_test::Nested;
using mapping_test::Version;
using namespace vdm::platform;
using namespace vdm::test;
using vdm::winregistry::Load;
using vdm::winregistry::Save;

class MappingStructureTest : public RegistryTest {
protected:
    std::vector<std::byte> Value(const RegistryKey& key, std::string_view name) {
        std::uint32_t type = 0;
        SystemError status;
        std::vector<std::byte> data = QueryAll(key, name, type, status);
        return status.ok() ? data : std::vector<std::byte>();
    }
    bool HasValue(const RegistryKey& key, std::string_view name) {
        const std::vector<std::string> names = ValueNames(key);
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    RegistryKey Sub(std::string_view path) {
        RegistryKey key;
        EXPECT_EQ(Key().Open(path, kKeyRead, key), kErrorSuccess) << path;
        return key;
    }
};

TEST_F(MappingStructureTest, AnnotationsDecideNamesAndWhatSaveLeavesOut) {
    // What an earlier save, or another writer, left in the key.
    ASSERT_EQ(Key().SetValue("Hidden", kRegSz, Utf16Bytes(std::string_view("old hidden"))), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("OffFlag", kRegDword, DwordBytes(1)), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("ZeroNumber", kRegDword, DwordBytes(9)), kErrorSuccess);

    Annotated record;
    record.Hidden = "never written";
    record.Renamed = "under another name";
    ASSERT_TRUE(Save(Key(), "", record).has_value());

    // "-": neither written nor deleted; omitempty: the empty ones are left out and old values stay.
    EXPECT_EQ(Value(Key(), "Hidden"), Utf16Bytes(std::string_view("old hidden")));
    EXPECT_EQ(Value(Key(), "OffFlag"), DwordBytes(1));
    EXPECT_EQ(Value(Key(), "ZeroNumber"), DwordBytes(9));
    for (const char* left : {"ZeroReal", "EmptyText", "EmptyList", "NullReference", "Renamed", "Flat"}) {
        EXPECT_FALSE(HasValue(Key(), left)) << left;
    }
    EXPECT_EQ(Value(Key(), "Other"), Utf16Bytes(std::string_view("under another name")));
    // Options compare exactly: "OmitEmpty" is no option, so the empty text is written.
    EXPECT_EQ(Value(Key(), "Unknown"), Utf16Bytes(std::string_view("")));
    // "embed": the nested record's fields in the same key.
    EXPECT_EQ(Value(Key(), "Remark"), Utf16Bytes(std::string_view("")));
    // A record is never empty: its subkey is written; an empty map is left out.
    const std::vector<std::string> subKeys = SubKeyNames(Key());
    EXPECT_EQ(subKeys, std::vector<std::string>{"NeverEmpty"});

    // Values set: omitempty writes them.
    record.OffFlag = true;
    record.ZeroNumber = -3;
    record.ZeroReal = 0.5;
    record.EmptyText = "t";
    record.EmptyList = {"a"};
    record.EmptyMap["k"] = Item{"x", 1};
    record.NullReference = std::make_unique<std::int32_t>(0);
    record.Flat.Remark = "flat";
    ASSERT_TRUE(Save(Key(), "", record).has_value());
    EXPECT_EQ(Value(Key(), "ZeroNumber"), DwordBytes(0xFFFFFFFD));
    EXPECT_EQ(Value(Key(), "ZeroReal"), Utf16Bytes(std::string_view("0.5")));
    EXPECT_EQ(Value(Key(), "NullReference"), DwordBytes(0));  // the reference is set; its value is 0
    EXPECT_EQ(Value(Key(), "Remark"), Utf16Bytes(std::string_view("flat")));

    Annotated loaded;
    loaded.Hidden = "untouched";
    ASSERT_TRUE(Load(Key(), "", loaded).has_value());
    EXPECT_EQ(loaded.Hidden, "untouched");
    EXPECT_EQ(loaded.Renamed, "under another name");
    EXPECT_TRUE(loaded.OffFlag);
    EXPECT_EQ(loaded.EmptyMap.at("k"), (Item{"x", 1}));
    ASSERT_NE(loaded.NullReference, nullptr);
    EXPECT_EQ(*loaded.NullReference, 0);
    EXPECT_EQ(loaded.Flat.Remark, "flat");
}

TEST_F(MappingStructureTest, BaseClassesMapAsNestedRecordsOrIntoTheSameKeyWithEmbed) {
    Document document;
    document.Title = "title";
    document.Signature = "signed";
    document.Body = "body";
    ASSERT_TRUE(Save(Key(), "", document).has_value());

    EXPECT_EQ(SubKeyNames(Key()), std::vector<std::string>{"Header"});
    EXPECT_EQ(Value(Sub("Header"), "Title"), Utf16Bytes(std::string_view("title")));
    EXPECT_EQ(Value(Key(), "Signature"), Utf16Bytes(std::string_view("signed")));
    EXPECT_EQ(Value(Key(), "Body"), Utf16Bytes(std::string_view("body")));

    Document loaded;
    ASSERT_TRUE(Load(Key(), "", loaded).has_value());
    EXPECT_EQ(loaded, document);
}

TEST_F(MappingStructureTest, ANestedRecordIsReplacedWholeAndAMissingSubkeyLeavesIt) {
    RegistryKey inner;
    ASSERT_EQ(Key().Create("Inner", kKeyAllAccess, inner), kErrorSuccess);
    ASSERT_EQ(inner.SetValue("Size", kRegDword, DwordBytes(5)), kErrorSuccess);

    Nested record;
    record.Inner = Item{"old label", 1};
    record.Pointer = std::make_unique<Item>(Item{"kept", 2});
    ASSERT_TRUE(Load(Key(), "", record).has_value());
    // Loaded into a new record: the label missing below it comes back empty.
    EXPECT_EQ(record.Inner, (Item{"", 5}));
    // No "Pointer" subkey: the record it refers to is left as it was.
    ASSERT_NE(record.Pointer, nullptr);
    EXPECT_EQ(*record.Pointer, (Item{"kept", 2}));
}

TEST_F(MappingStructureTest, ANullReferenceGetsANewValueEvenWhenNothingIsRead) {
    Nested record;
    ASSERT_TRUE(Load(Key(), "", record).has_value());
    ASSERT_NE(record.Number, nullptr);
    EXPECT_EQ(*record.Number, 0);
    // A nested record's subkey that cannot be opened leaves the reference's new record empty.
    ASSERT_NE(record.Pointer, nullptr);
    EXPECT_EQ(*record.Pointer, Item{});

    record.Pointer->Label = "saved";
    *record.Number = -7;
    record.Release = Version{2, 13};
    ASSERT_TRUE(Save(Key(), "", record).has_value());
    EXPECT_EQ(Value(Key(), "Number"), DwordBytes(0xFFFFFFF9));
    EXPECT_EQ(Value(Sub("Pointer"), "Label"), Utf16Bytes(std::string_view("saved")));

    Nested loaded;
    ASSERT_TRUE(Load(Key(), "", loaded).has_value());
    EXPECT_EQ(*loaded.Number, -7);
    EXPECT_EQ(loaded.Pointer->Label, "saved");
    EXPECT_EQ(loaded.Release, (Version{2, 13}));
}

TEST_F(MappingStructureTest, AValueWithItsOwnTextConversion) {
    const struct {
        std::string name;
        std::optional<std::vector<std::byte>> stored;  // nothing: no value
        Version expected;
        std::string error;
    } cases[] = {
        {"its text", Utf16Bytes(std::string_view("3.4")), Version{3, 4}, ""},
        {"missing: the zero value", std::nullopt, Version{}, ""},
        {"a text that does not parse", Utf16Bytes(std::string_view("three")), Version{7, 7},
         "reg: cannot unmarshal string into field mapping_test::Nested.Release of type mapping_test::Version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Key().DeleteTree(""), kErrorSuccess);
        if (c.stored) {
            ASSERT_EQ(Key().SetValue("Release", kRegSz, *c.stored), kErrorSuccess);
        }
        ASSERT_EQ(Key().SetValue("After", kRegSz, Utf16Bytes(std::string_view("after"))), kErrorSuccess);
        Nested record;
        record.Release = Version{7, 7};
        const auto loaded = Load(Key(), "", record);
        if (c.error.empty()) {
            ASSERT_TRUE(loaded.has_value()) << loaded.error().text;
            EXPECT_EQ(record.After, "after");
        } else {
            ASSERT_FALSE(loaded.has_value());
            EXPECT_EQ(loaded.error().text, c.error);
            EXPECT_EQ(record.After, "");
        }
        EXPECT_EQ(record.Release, c.expected);
    }

    // A value without a text is left out, and the save goes on.
    ASSERT_EQ(Key().DeleteTree(""), kErrorSuccess);
    Nested record;
    record.Release = Version{-1, 0};
    record.After = "written";
    ASSERT_TRUE(Save(Key(), "", record).has_value());
    EXPECT_FALSE(HasValue(Key(), "Release"));
    EXPECT_EQ(Value(Key(), "After"), Utf16Bytes(std::string_view("written")));
}

}  // namespace
