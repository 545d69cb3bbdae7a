// Loading over damaged value files of the Linux stand-in: whatever the field's kind, and however
// deep in lists and maps, a damaged value fails the load with an error naming the value and the
// field; it is never taken for a missing value, another type or an element left empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/registry/registry_fixture.h"
#include "tests/support/stored_value_file.h"
#include "tests/tools/winregistry/test_records.h"
#include "tools/winregistry/winregistry.h"

namespace {

using namespace vdm::platform;
using namespace vdm::test;
using vdm::winregistry::Load;
using vdm::winregistry::Save;

// Saves one plain record and one with lists and maps, then damages their stored values one at a
// time. Each table row names a value; the test finds its backing file, flips a bit in it, loads
// the record that holds it and compares both the error text and the system code. The original
// bytes go back before the next row, so the rows share the saved data but not the damage. A last
// load of both records shows that the errors came from the flipped bits alone.
class MappingDamageTest : public RegistryTest {};

// The field comes in as record and member, and the namespace is added here: "Count" with
// "Collections.Items" gives field mapping_test::Collections.Items.
std::string Damaged(const std::string& value, const std::string& field) {
    return "reg: the value \"" + value + "\" of field mapping_test::" + field + " is damaged and cannot be read";
}

TEST_F(MappingDamageTest, ADamagedValueFailsTheLoadWhereverItIs) {
    mapping_test::Scalars scalars;
    scalars.Flag = true;
    scalars.U32 = 5;
    scalars.F64 = 1.5;
    scalars.Text = "text";
    ASSERT_TRUE(Save(Key(), "Scalars", scalars).has_value());

    mapping_test::Collections collections;
    collections.Items = {{"first", 1}, {"second", 2}};
    collections.Texts = {"a", "b"};
    collections.Small = {1, 2};
    collections.ByName["one"] = {"named", 3};
    ASSERT_TRUE(Save(Key(), "Collections", collections).has_value());

    // The value and the field can differ. Count is kept in the list's own subkey and belongs to no
    // element, so its error names Collections.Items, while damage inside an element or a map entry
    // names the Item field.
    const struct {
        std::string key;  // below the test key
        std::string value;
        std::string error;
        // Load takes its record type at compile time, so each row has to say which of the two
        // types to load.
        bool collectionsRecord;
    } cases[] = {
        {"Scalars", "Flag", Damaged("Flag", "Scalars.Flag"), false},
        {"Scalars", "U32", Damaged("U32", "Scalars.U32"), false},
        {"Scalars", "F64", Damaged("F64", "Scalars.F64"), false},
        {"Scalars", "Text", Damaged("Text", "Scalars.Text"), false},
        {"Collections", "Texts", Damaged("Texts", "Collections.Texts"), true},
        {"Collections", "Small", Damaged("Small", "Collections.Small"), true},
        {"Collections\\Items", "Count", Damaged("Count", "Collections.Items"), true},
        {"Collections\\Items\\1", "Label", Damaged("Label", "Item.Label"), true},
        {"Collections\\ByName\\one", "Size", Damaged("Size", "Item.Size"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " " + c.value);
        const auto file = StoredValueFile(RegistryHive::currentUser, KeyPath() + "\\" + c.key, c.value);
        // Read before the flip, as these bytes are the only way back. If Texts stayed damaged, the
        // row for Small would stop at Texts, which is loaded first, and report the wrong field.
        const std::vector<std::byte> intact = ValueFileBytes(file);
        FlipLastBit(file);
        if (c.collectionsRecord) {
            mapping_test::Collections loaded;
            const auto result = Load(Key(), "Collections", loaded);
            // Has to end the test on failure, because the next lines call error(), which is valid
            // only when the result holds no value.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().text, c.error);
            EXPECT_EQ(result.error().system, kErrorRegistryCorrupt);
        } else {
            mapping_test::Scalars loaded;
            const auto result = Load(Key(), "Scalars", loaded);
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().text, c.error);
            EXPECT_EQ(result.error().system, kErrorRegistryCorrupt);
        }
        SetValueFileBytes(file, intact);
    }
    // Mended, both load whole again.
    mapping_test::Collections loaded;
    ASSERT_TRUE(Load(Key(), "Collections", loaded).has_value());
    EXPECT_EQ(loaded.Items, collections.Items);
    mapping_test::Scalars loadedScalars;
    ASSERT_TRUE(Load(Key(), "Scalars", loadedScalars).has_value());
    EXPECT_EQ(loadedScalars, scalars);
}

}  // namespace
