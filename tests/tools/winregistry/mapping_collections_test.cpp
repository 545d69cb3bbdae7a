// Lists and maps: lists of records and maps as subkeys (stale entries deleted, the rest kept),
// other lists as REG_MULTI_SZ, and the loads' rules for missing, malformed and unparsable data.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "tests/platform/registry/registry_fixture.h"
#include "tests/support/registry_bytes.h"
#include "tests/support/registry_listing.h"
#include "tests/tools/winregistry/test_records.h"
#include "tools/winregistry/winregistry.h"

namespace {

using mapping_test::Collections;
using mapping_test::Item;
using mapping_test::Releases;
using mapping_test::Version;
using namespace vdm::platform;
using namespace vdm::test;
using vdm::winregistry::Load;
using vdm::winregistry::Save;

// Tests save a record under Key() and look at the raw keys and values, or lay out raw keys and
// values and load them. A round trip alone would not notice a change of the stored form, which is
// why both sides are also checked separately.
class MappingCollectionsTest : public RegistryTest {
protected:
    // A key that cannot be opened is reported with EXPECT, since ASSERT cannot be used in a
    // function that returns a value. The caller then goes on with a key that is not open.
    RegistryKey Sub(std::string_view path) {
        RegistryKey key;
        EXPECT_EQ(Key().Open(path, kKeyRead, key), kErrorSuccess) << path;
        return key;
    }
    // Also creates missing parents, as for "ByNumber\\7", and opens the key if it is there
    // already, so tests can name paths in any order.
    RegistryKey Make(std::string_view path) {
        RegistryKey key;
        EXPECT_EQ(Key().Create(path, kKeyAllAccess, key), kErrorSuccess) << path;
        return key;
    }
    // The status is dropped, so callers judge a read by the bytes and the type alone.
    std::vector<std::byte> Value(const RegistryKey& key, std::string_view name, std::uint32_t& type) {
        SystemError status;
        return QueryAll(key, name, type, status);
    }
};

// A list of records is stored as one subkey per element, named by its index from 0, next to a
// value Count with the number of elements.
TEST_F(MappingCollectionsTest, AShorterListOfRecordsDeletesTheElementsBeyondItsEnd) {
    Collections record;
    record.Items = {Item{"a", 1}, Item{"b", 2}, Item{"c", 3}};
    ASSERT_TRUE(Save(Key(), "", record).has_value());
    // Something of the second element's own, below it: it goes with the element.
    Make("Items\\2\\Below");

    // Three elements became two, so subkeys 0 and 1 are rewritten and subkey 2 has to go with all
    // that is below it. Left in place, it would be out of step with Count.
    record.Items = {Item{"x", 10}, Item{"y", 20}};
    ASSERT_TRUE(Save(Key(), "", record).has_value());
    const RegistryKey items = Sub("Items");
    EXPECT_EQ(SubKeyNames(items), (std::vector<std::string>{"0", "1"}));
    std::uint32_t type = 0;
    EXPECT_EQ(Value(items, "Count", type), DwordBytes(2));
    EXPECT_EQ(type, kRegDword);

    Collections loaded;
    ASSERT_TRUE(Load(Key(), "", loaded).has_value());
    EXPECT_EQ(loaded.Items, record.Items);
}

TEST_F(MappingCollectionsTest, ListsOfRecordsLoadByTheirCount) {
    // Count alone decides the length: with Count 4 and only the subkeys 0, 2 and 3 present, the
    // list still gets four elements. A Count of another type is treated as absent and leaves the
    // list as it was; a Count that is too large is an error and leaves it as it was too.
    const struct {
        std::string name;
        std::uint32_t countType;
        std::vector<std::byte> count;
        std::vector<Item> expected;
        std::string error;
    } cases[] = {
        // Element 1 has no subkey and element 2 a value of the wrong type: both stay empty.
        {"three, of which two cannot be read", kRegDword, DwordBytes(4),
         {Item{"zero", 0}, Item{}, Item{}, Item{"three", 3}}, ""},
        {"a Count stored as REG_QWORD is no Count", kRegQword, QwordBytes(2), {Item{"kept", 9}}, ""},
        {"a Count beyond any real list", kRegDword, DwordBytes(0xFFFFFFFF), {Item{"kept", 9}},
         "reg: cannot unmarshal slice into field mapping_test::Collections.Items of type "
         "std::vector<mapping_test::Item>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the test key but keeps the key itself, so that nothing from the previous case
        // can be loaded.
        ASSERT_EQ(Key().DeleteTree(""), kErrorSuccess);
        const RegistryKey items = Make("Items");
        ASSERT_EQ(items.SetValue("Count", c.countType, c.count), kErrorSuccess);
        ASSERT_EQ(Make("Items\\0").SetValue("Label", kRegSz, Utf16Bytes(std::string_view("zero"))), kErrorSuccess);
        ASSERT_EQ(Make("Items\\2").SetValue("Size", kRegSz, Utf16Bytes(std::string_view("two"))), kErrorSuccess);
        const RegistryKey three = Make("Items\\3");
        ASSERT_EQ(three.SetValue("Label", kRegSz, Utf16Bytes(std::string_view("three"))), kErrorSuccess);
        ASSERT_EQ(three.SetValue("Size", kRegDword, DwordBytes(3)), kErrorSuccess);

        Collections record;
        // The preset element tells the outcomes apart: a list that was left alone still has it, a
        // list that was loaded or emptied does not.
        record.Items = {Item{"kept", 9}};
        const auto loaded = Load(Key(), "", record);
        if (c.error.empty()) {
            // The text after << is only evaluated if the check fails, so error() is not called on
            // a successful load.
            EXPECT_TRUE(loaded.has_value()) << loaded.error().text;
        } else {
            ASSERT_FALSE(loaded.has_value());
            EXPECT_EQ(loaded.error().text, c.error);
        }
        EXPECT_EQ(record.Items, c.expected);
    }
}

// Lists of texts, of numbers and of a type with its own conversion to text all become one
// REG_MULTI_SZ value, one text per element, with no subkeys.
TEST_F(MappingCollectionsTest, OtherListsAreMultiTexts) {
    Collections record;
    record.Texts = {"one", "", "drei ü"};
    // -128 and 127 are the limits of std::int8_t; the elements must be written as numbers, not as
    // characters.
    record.Small = {-128, 0, 127};
    record.Reals = {0.1, -2.5};
    ASSERT_TRUE(Save(Key(), "", record).has_value());
    Releases releases;
    releases.Versions = {Version{1, 2}, Version{3, 4}};
    // Both records are saved under the same key. Their field names differ, so neither save
    // disturbs the other, as the two loads below confirm.
    ASSERT_TRUE(Save(Key(), "", releases).has_value());

    std::uint32_t type = 0;
    EXPECT_EQ(Value(Key(), "Texts", type), MultiUtf16Bytes({"one", "", "drei ü"}));
    EXPECT_EQ(type, kRegMultiSz);
    EXPECT_EQ(Value(Key(), "Small", type), MultiUtf16Bytes({"-128", "0", "127"}));
    // 0.1 has to appear as exactly that, not with the digits of its nearest binary fraction, and
    // still load as the same double.
    EXPECT_EQ(Value(Key(), "Reals", type), MultiUtf16Bytes({"0.1", "-2.5"}));
    EXPECT_EQ(Value(Key(), "Versions", type), MultiUtf16Bytes({"1.2", "3.4"}));

    Collections loaded;
    ASSERT_TRUE(Load(Key(), "", loaded).has_value());
    EXPECT_EQ(loaded.Texts, record.Texts);
    EXPECT_EQ(loaded.Small, record.Small);
    EXPECT_EQ(loaded.Reals, record.Reals);
    Releases loadedReleases;
    ASSERT_TRUE(Load(Key(), "", loadedReleases).has_value());
    EXPECT_EQ(loadedReleases.Versions, releases.Versions);

    // An empty list is the list's closing null alone, and comes back empty.
    Collections empty;
    ASSERT_TRUE(Save(Key(), "", empty).has_value());
    EXPECT_EQ(Value(Key(), "Texts", type), MultiUtf16Bytes({}));
    // `loaded` still holds the three texts from above, so the stored empty list has to clear them.
    // An empty list is data, unlike a missing value.
    ASSERT_TRUE(Load(Key(), "", loaded).has_value());
    EXPECT_TRUE(loaded.Texts.empty());

    // An element without a text ends the save.
    releases.Versions = {Version{-1, 0}};
    const auto saved = Save(Key(), "", releases);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text, vdm::winregistry::kInvalidStringValueText);
}

TEST_F(MappingCollectionsTest, MultiTextListsLoadTheirElementsOrFail) {
    const std::string collections = "reg: cannot unmarshal string into field mapping_test::Collections.";
    // An empty `error` means that the load succeeds and `check` looks at the record; otherwise the
    // message is compared and `check` is null. 128 is one more than std::int8_t holds and must
    // fail instead of wrapping to -128.
    const struct {
        std::string name;
        std::string value;
        std::uint32_t type;
        std::vector<std::byte> data;
        std::string error;
        std::function<void(const Collections&)> check;
    } cases[] = {
        {"a last text without its null", "Texts", kRegMultiSz, Utf16Bytes(std::u16string_view(u"a\0b", 3), false), "",
         [](const Collections& r) { EXPECT_EQ(r.Texts, (std::vector<std::string>{"a", "b"})); }},
        {"texts of another type: the list is kept", "Texts", kRegSz, Utf16Bytes(std::string_view("a")), "",
         [](const Collections& r) { EXPECT_EQ(r.Texts, std::vector<std::string>{"kept"}); }},
        {"a number that is no number", "Small", kRegMultiSz, MultiUtf16Bytes({"1", "x"}),
         collections + "Small of type std::vector<std::int8_t>", nullptr},
        {"a number too large for the element", "Small", kRegMultiSz, MultiUtf16Bytes({"128"}),
         collections + "Small of type std::vector<std::int8_t>", nullptr},
        {"a real too large for a float is fine for a double", "Reals", kRegMultiSz, MultiUtf16Bytes({"1e300"}), "",
         [](const Collections& r) { EXPECT_EQ(r.Reals, std::vector<double>{1e300}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Key().DeleteTree(""), kErrorSuccess);
        ASSERT_EQ(Key().SetValue(c.value, c.type, c.data), kErrorSuccess);
        Collections record;
        record.Texts = {"kept"};
        record.Small = {5};
        const auto loaded = Load(Key(), "", record);
        if (!c.error.empty()) {
            ASSERT_FALSE(loaded.has_value());
            EXPECT_EQ(loaded.error().text, c.error);
            // In the first failing case "1" parses before "x" fails. The list must still be the
            // preset one, so elements read before the failure may not reach the record.
            EXPECT_EQ(record.Small, std::vector<std::int8_t>{5});
            // Needed because `check` is null in the failing cases; calling an empty std::function
            // throws.
            continue;
        }
        ASSERT_TRUE(loaded.has_value()) << loaded.error().text;
        c.check(record);
    }
}

// These lists are stricter than the ones above. If the value is missing or has another type, a
// list of plain texts is kept without an error, while a list whose elements convert themselves
// fails the load.
TEST_F(MappingCollectionsTest, AListOfOwnConversionsNeedsItsValue) {
    const std::string error =
        "reg: cannot unmarshal string into field mapping_test::Releases.Versions of type "
        "std::vector<mapping_test::Version>";
    const struct {
        std::string name;
        // nullopt means that no Versions value is written at all, which is not the same as a
        // stored empty list.
        std::optional<std::pair<std::uint32_t, std::vector<std::byte>>> stored;
        std::string error;
    } cases[] = {
        {"its texts", std::pair(kRegMultiSz, MultiUtf16Bytes({"1.2", "3.4"})), ""},
        {"no value", std::nullopt, error},
        {"a value of another type", std::pair(kRegSz, Utf16Bytes(std::string_view("1.2"))), error},
        {"a text that does not parse", std::pair(kRegMultiSz, MultiUtf16Bytes({"1.2", "x"})), error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Key().DeleteTree(""), kErrorSuccess);
        if (c.stored) {
            ASSERT_EQ(Key().SetValue("Versions", c.stored->first, c.stored->second), kErrorSuccess);
        }
        // A second field with good data in every case, used below to see how far the load came.
        ASSERT_EQ(Key().SetValue("After", kRegSz, Utf16Bytes(std::string_view("after"))), kErrorSuccess);
        Releases record;
        record.Versions = {Version{9, 9}};
        const auto loaded = Load(Key(), "", record);
        if (c.error.empty()) {
            ASSERT_TRUE(loaded.has_value()) << loaded.error().text;
            EXPECT_EQ(record.Versions, (std::vector<Version>{Version{1, 2}, Version{3, 4}}));
            EXPECT_EQ(record.After, "after");
        } else {
            ASSERT_FALSE(loaded.has_value());
            EXPECT_EQ(loaded.error().text, c.error);
            // "1.2" is fine in the last case, but since "x" fails the whole list stays as it was.
            EXPECT_EQ(record.Versions, std::vector<Version>{Version(9, 9)});
            // The value After is in the registry, yet the field is still empty: the first error
            // ends the load, and the fields still to come are not filled.
            EXPECT_EQ(record.After, "");
        }
    }
}

// Each map entry is a subkey named by its key. A save makes the subkeys match the map, so it
// deletes those that no longer have an entry.
TEST_F(MappingCollectionsTest, MapsKeepOneSubkeyPerEntryAndDropTheRest) {
    Collections record;
    record.ByName = {{"alpha", Item{"a", 1}}, {"beta", Item{"b", 2}}, {"gamma", Item{"c", 3}}};
    // Numbers serve as subkey names in their decimal form, the negative one included.
    record.ByNumber = {{-5, Item{"minus five", 5}}, {42, Item{"forty-two", 42}}};
    ASSERT_TRUE(Save(Key(), "", record).has_value());
    EXPECT_EQ(SubKeyNames(Sub("ByNumber")).size(), 2U);

    // An entry whose name differs only in case is the same key: it is rewritten, not deleted.
    record.ByName = {{"ALPHA", Item{"A", 10}}, {"delta", Item{"d", 4}}};
    ASSERT_TRUE(Save(Key(), "", record).has_value());
    const RegistryKey byName = Sub("ByName");
    // Before this save there were alpha, beta and gamma. ALPHA takes over alpha's subkey, beta and
    // gamma are deleted and delta is new, which leaves two. Deleting by an exact comparison of
    // names would remove the entry just written.
    EXPECT_EQ(SubKeyNames(byName).size(), 2U);

    Collections loaded;
    // This entry has no subkey, so it must be gone after the load: the map is replaced, not
    // merged.
    loaded.ByName = {{"stale", Item{}}};
    ASSERT_TRUE(Load(Key(), "", loaded).has_value());
    ASSERT_EQ(loaded.ByName.size(), 2U);
    // The entry is not looked up by name, because the subkey may have kept its first spelling.
    // Either "alpha" or "ALPHA" sorts before "delta", so it is the first one.
    EXPECT_EQ(loaded.ByName.begin()->second, (Item{"A", 10}));
    EXPECT_EQ(loaded.ByName.at("delta"), (Item{"d", 4}));
    // The second save left this map as it was, so its subkeys must have survived the cleaning.
    EXPECT_EQ(loaded.ByNumber, record.ByNumber);
}

// A null pointer has nothing to store, so its entry gets no subkey and does not come back on a
// load.
TEST_F(MappingCollectionsTest, AMapWhoseOnlyEntryIsNullLeavesItsSubkeyEmpty) {
    Collections record;
    record.References["one"] = std::make_unique<Item>(Item{"1", 1});
    record.References["two"] = std::make_unique<Item>(Item{"2", 2});
    ASSERT_TRUE(Save(Key(), "", record).has_value());
    EXPECT_EQ(SubKeyNames(Sub("References")).size(), 2U);
    Collections loaded;
    ASSERT_TRUE(Load(Key(), "", loaded).has_value());
    ASSERT_EQ(loaded.References.size(), 2U);
    EXPECT_EQ(*loaded.References.at("two"), (Item{"2", 2}));

    record.References.clear();
    // The map is not empty, but none of its entries can be written. The subkeys one and two from
    // the first save are now both stale, including the one whose name is still in the map.
    record.References["one"] = nullptr;
    ASSERT_TRUE(Save(Key(), "", record).has_value());
    // Sub also checks that References itself still exists. That matters for the load below: an
    // empty subkey clears the two entries in `loaded`, whereas a missing one would keep them.
    EXPECT_TRUE(SubKeyNames(Sub("References")).empty());
    ASSERT_TRUE(Load(Key(), "", loaded).has_value());
    EXPECT_TRUE(loaded.References.empty());
}

TEST_F(MappingCollectionsTest, MapLoads) {
    // A key that does not parse fails; a map with no subkey stays; an empty subkey empties it.
    Make("ByNumber\\7");
    // The map's keys are std::int32_t, so "7" can be read and "seven" cannot. One bad name fails
    // the load instead of being left out.
    Make("ByNumber\\seven");
    Collections record;
    record.ByName = {{"kept", Item{"k", 1}}};
    record.ByNumber = {{1, Item{}}};
    auto loaded = Load(Key(), "", record);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text,
              "reg: cannot unmarshal seven into field std::map<std::int32_t, mapping_test::Item>.[key] of type "
              "std::int32_t");
    EXPECT_EQ(record.ByName.size(), 1U);

    ASSERT_EQ(Key().DeleteTree("ByNumber"), kErrorSuccess);
    // Created again without entries, because deleting the tree took ByNumber itself away, and a
    // missing subkey would leave the field unchanged.
    Make("ByNumber");
    loaded = Load(Key(), "", record);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text;
    EXPECT_TRUE(record.ByNumber.empty());
    // ByName never had a subkey in this test, so its preset entry stays through a successful load
    // as well.
    EXPECT_EQ(record.ByName.size(), 1U);
}

}  // namespace
