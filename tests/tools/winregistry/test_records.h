// Records for the mapper's tests: together they hold every kind of field and every option.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "tools/winregistry/record.h"

namespace mapping_test {

using vdm::winregistry::Embedded;
using vdm::winregistry::Field;

// Holds plain structs, each paired with a constexpr RegistryFields overload that lists its fields
// for the mapper. The std::type_identity argument carries no data; it selects the overload by
// record type, and argument-dependent lookup finds it in this namespace. Each overload returns a
// tuple of field descriptions, and its order is the order of loading, which the tests on partly
// loaded records depend on. Version is the exception: it has no field list and turns itself into
// text and back.
struct Scalars {
    bool Flag = false;
    std::int8_t I8 = 0;
    std::int16_t I16 = 0;
    std::int32_t I32 = 0;
    std::int64_t I64 = 0;
    std::uint8_t U8 = 0;
    std::uint16_t U16 = 0;
    std::uint32_t U32 = 0;
    std::uint64_t U64 = 0;
    float F32 = 0;
    double F64 = 0;
    std::string Text;

    friend bool operator==(const Scalars&, const Scalars&) = default;
};

// Flag, I8 and I16 have to stay ahead of Text, because the test of a load that stops halfway
// expects the first two taken and Text untouched.
constexpr auto RegistryFields(std::type_identity<Scalars>) {
    return std::tuple(Field("Flag", &Scalars::Flag), Field("I8", &Scalars::I8), Field("I16", &Scalars::I16),
                      Field("I32", &Scalars::I32), Field("I64", &Scalars::I64), Field("U8", &Scalars::U8),
                      Field("U16", &Scalars::U16), Field("U32", &Scalars::U32), Field("U64", &Scalars::U64),
                      Field("F32", &Scalars::F32), Field("F64", &Scalars::F64), Field("Text", &Scalars::Text));
}

// A value with its own text conversion, "major.minor"; a negative major has no text.
struct Version {
    int major = 0;
    int minor = 0;

    std::expected<std::string, std::string> MarshalText() const {
        // Gives the tests a value that cannot be saved: Save leaves it out and still writes the
        // fields after it.
        if (major < 0) return std::unexpected(std::string("negative version"));
        return std::to_string(major) + "." + std::to_string(minor);
    }
    // Both members are set after the checks, so a refused text leaves the version as it was:
    // loading "three" over 7.7 fails and keeps 7.7.
    std::expected<void, std::string> UnmarshalText(std::string_view text) {
        const std::size_t dot = text.find('.');
        // Needs something on both sides of the first dot: "three" has no dot, ".5" has it at 0,
        // and in "3." it is at 1 with a size of 2.
        if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) {
            return std::unexpected(std::string("not a version"));
        }
        for (const char c : text) {
            // Signs and spaces are refused as well, so "-1.0" does not parse, in line with
            // MarshalText giving no text for a negative major.
            if (c != '.' && (c < '0' || c > '9')) return std::unexpected(std::string("not a version"));
        }
        major = std::stoi(std::string(text.substr(0, dot)));
        minor = std::stoi(std::string(text.substr(dot + 1)));
        return {};
    }
    friend bool operator==(const Version&, const Version&) = default;
};

// Serves as nested record, list element, map value and target of a reference, so an error inside
// any of them names Item.Label or Item.Size.
struct Item {
    std::string Label;
    std::uint32_t Size = 0;
    friend bool operator==(const Item&, const Item&) = default;
};

constexpr auto RegistryFields(std::type_identity<Item>) {
    return std::tuple(Field("Label", &Item::Label), Field("Size", &Item::Size));
}

// Embedded in Annotated, where Remark is stored directly in the outer record's key and no subkey
// Flat appears.
struct Note {
    std::string Remark;
    friend bool operator==(const Note&, const Note&) = default;
};

constexpr auto RegistryFields(std::type_identity<Note>) { return std::tuple(Field("Remark", &Note::Remark)); }

// Every annotation.
struct Annotated {
    std::string Hidden;
    std::string Renamed;
    bool OffFlag = false;
    std::int32_t ZeroNumber = 0;
    double ZeroReal = 0;
    std::string EmptyText;
    std::vector<std::string> EmptyList;
    std::map<std::string, Item> EmptyMap;
    // Empty means null here, not a zero behind the pointer: a reference to 0 is still written, as
    // a DWORD of 0.
    std::unique_ptr<std::int32_t> NullReference;
    Item NeverEmpty;
    Note Flat;
    std::string Unknown;
};

// In the third argument the part before the first comma is the registry name and the rest are
// options. An empty name, as in ",omitempty", keeps the field's own name; "Other" replaces
// Renamed; "-" alone takes the field out of both Load and Save.
constexpr auto RegistryFields(std::type_identity<Annotated>) {
    return std::tuple(Field("Hidden", &Annotated::Hidden, "-"), Field("Renamed", &Annotated::Renamed, "Other"),
                      Field("OffFlag", &Annotated::OffFlag, ",omitempty"),
                      Field("ZeroNumber", &Annotated::ZeroNumber, ",omitempty"),
                      Field("ZeroReal", &Annotated::ZeroReal, ",omitempty"),
                      Field("EmptyText", &Annotated::EmptyText, ",omitempty"),
                      Field("EmptyList", &Annotated::EmptyList, ",omitempty"),
                      Field("EmptyMap", &Annotated::EmptyMap, ",omitempty"),
                      Field("NullReference", &Annotated::NullReference, ",omitempty"),
                      Field("NeverEmpty", &Annotated::NeverEmpty, ",omitempty"),
                      Field("Flat", &Annotated::Flat, ",embed"),
                      Field("Unknown", &Annotated::Unknown, "Unknown,OmitEmpty,whatever"));
}

// Base classes: the counterparts of records embedded without a field name.
struct Header {
    std::string Title;
    friend bool operator==(const Header&, const Header&) = default;
};
constexpr auto RegistryFields(std::type_identity<Header>) { return std::tuple(Field("Title", &Header::Title)); }

struct Footer {
    std::string Signature;
    friend bool operator==(const Footer&, const Footer&) = default;
};
constexpr auto RegistryFields(std::type_identity<Footer>) {
    return std::tuple(Field("Signature", &Footer::Signature));
}

// Maps its two bases differently: Header goes to a subkey of that name, while Signature from
// Footer lies beside Body in the document's own key.
struct Document : Header, Footer {
    std::string Body;
    friend bool operator==(const Document&, const Document&) = default;
};
constexpr auto RegistryFields(std::type_identity<Document>) {
    // A base class has no member pointer, so Embedded names it by type and takes the same kind of
    // annotation as Field.
    return std::tuple(Embedded<Header>("Header"), Embedded<Footer>("Footer", ",embed"), Field("Body", &Document::Body));
}

// Nested records, references, a value with its own text conversion.
struct Nested {
    Item Inner;
    // A null reference gets a new object on load even if nothing is stored for it; one already set
    // keeps its object's contents when the subkey is missing.
    std::unique_ptr<Item> Pointer;
    std::shared_ptr<std::int32_t> Number;
    Version Release;
    // Listed after Release so that it shows whether a load or save went on past the version: it
    // stays empty when Release fails to parse.
    std::string After;
};
constexpr auto RegistryFields(std::type_identity<Nested>) {
    return std::tuple(Field("Inner", &Nested::Inner), Field("Pointer", &Nested::Pointer),
                      Field("Number", &Nested::Number), Field("Release", &Nested::Release),
                      Field("After", &Nested::After));
}

struct Collections {
    std::vector<Item> Items;
    std::vector<std::string> Texts;
    // A list of numbers or texts is kept in one value named after the field, unlike Items, whose
    // elements each have a subkey.
    std::vector<std::int8_t> Small;
    std::vector<double> Reals;
    std::map<std::string, Item> ByName;
    std::map<std::int32_t, Item> ByNumber;
    std::map<std::string, std::unique_ptr<Item>> References;
};
// Items, Texts and Small load in this order, so with more than one of them damaged the error would
// name the earliest.
constexpr auto RegistryFields(std::type_identity<Collections>) {
    return std::tuple(Field("Items", &Collections::Items), Field("Texts", &Collections::Texts),
                      Field("Small", &Collections::Small), Field("Reals", &Collections::Reals),
                      Field("ByName", &Collections::ByName),
                      Field("ByNumber", &Collections::ByNumber), Field("References", &Collections::References));
}

// A list of values with their own text conversion: loading it needs its value.
struct Releases {
    std::vector<Version> Versions;
    std::string After;
};
// Versions comes before After, so After is filled only if the load gets past the list.
constexpr auto RegistryFields(std::type_identity<Releases>) {
    return std::tuple(Field("Versions", &Releases::Versions), Field("After", &Releases::After));
}

}  // namespace mapping_test
