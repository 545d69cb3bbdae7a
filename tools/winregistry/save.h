// Save's recursive part: a record written into an open key, field by field in declaration order.
// The first failed write ends the save; what was written before stays. Save never deletes values;
// it deletes only the subkeys of list and map entries that are no longer there.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "tools/winregistry/error.h"
#include "tools/winregistry/kinds.h"
#include "tools/winregistry/record.h"
#include "tools/winregistry/text_form.h"
#include "tools/winregistry/value_io.h"

namespace vdm::winregistry::detail {

using Result = std::expected<void, Error>;

// Turns a registry status into the save's result, so a caller can return it directly or test it
// and go on.
inline Result Written(platform::SystemError status) {
    if (status.failed()) return std::unexpected(Error::FromSystem(status));
    return {};
}

// A text with a null inside would come back cut at it.
inline Result WrittenText(const platform::RegistryKey& key, std::string_view name, std::string_view text) {
    // The check comes before the write, so a refused text leaves the value stored earlier as it
    // was.
    if (text.find('\0') != std::string_view::npos) return std::unexpected(Error::FromText(std::string(kNullInTextText)));
    return Written(WriteText(key, name, text));
}

// Declared ahead of its definition because the calls form a circle: SaveRecord calls SaveValue,
// which reaches SaveIntoSubKey directly or through a list or map, and that calls SaveRecord again.
template <Record T>
Result SaveRecord(const platform::RegistryKey& key, const T& record);

// Strikes `name` from the names still to delete; registry names compare without regard to case.
inline void Strike(std::vector<std::string>& stale, std::string_view name) {
    // If "Eth0" is stored and the map now holds "eth0", both name the same key. An exact
    // comparison would keep "Eth0" in the stale names and delete the entry just saved.
    std::erase_if(stale, [&](const std::string& old) { return platform::EqualsIgnoringAsciiCase(old, name); });
}

// Called only after every current entry is saved. The first deletion that fails ends it, and the
// names after that one keep their keys.
inline Result DeleteStale(const platform::RegistryKey& key, const std::vector<std::string>& stale) {
    for (const std::string& name : stale) {
        if (auto result = Written(RecurseDeleteKey(key, name)); !result) return result;
    }
    return {};
}

// Opens the entry's own key and saves it there.
template <Record T>
Result SaveIntoSubKey(const platform::RegistryKey& key, std::string_view name, const T& record) {
    auto sub = CreateForWriting(key, name);
    if (!sub) return std::unexpected(Error::FromSystem(sub.error()));
    return SaveRecord(*sub, record);
}

// A list takes one of two shapes: elements with a text form become a single multi-text value,
// while records become a subkey holding "Count" and one subkey per element, named "0", "1" and so
// on.
template <class T>
Result SaveList(const platform::RegistryKey& key, std::string_view name, const T& list) {
    using Element = typename ListTraits<T>::Element;
    // An element with its own text form is stored as text even when it is also a record.
    if constexpr (TextForm<Element> || (TextConvertible<Element> && !Record<Element>)) {
        // All elements are converted before the single write, so one bad element leaves the stored
        // list unchanged.
        std::vector<std::string> texts;
        texts.reserve(list.size());
        for (const Element& element : list) {
            auto text = ToText(element);
            if (!text) return std::unexpected(Error::FromText(std::string(kInvalidStringValueText)));
            // Nulls separate the texts of a multi-text value, so "a\0b" would be read back as two
            // elements.
            if (text->find('\0') != std::string::npos) {
                return std::unexpected(Error::FromText(std::string(kNullInTextText)));
            }
            texts.push_back(std::move(*text));
        }
        return Written(WriteTexts(key, name, texts));
    } else if constexpr (Record<Element>) {
        auto sub = CreateForWriting(key, name);
        if (!sub) return std::unexpected(Error::FromSystem(sub.error()));
        // Taken before any element is written, so it holds just the entries of earlier saves. With
        // "0", "1" and "2" stored and two elements to save, "0" and "1" are struck and "2" is
        // deleted.
        auto stale = SubKeyNames(*sub);
        if (!stale) return std::unexpected(Error::FromSystem(stale.error()));
        if (auto result = Written(WriteDword(*sub, "Count", static_cast<std::uint32_t>(list.size()))); !result) {
            return result;
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string index = std::to_string(i);
            if (auto result = SaveIntoSubKey(*sub, index, list[i]); !result) return result;
            Strike(*stale, index);
        }
        // Deleting comes last: a failure above returns first and leaves all old entries in place.
        return DeleteStale(*sub, *stale);
    } else {
        static_assert(kUnhandledType<T>, "a list's elements need a text form or must be records");
    }
}

// Each entry becomes a subkey named by the text of its map key. An empty map still creates the
// outer key and deletes all subkeys found in it.
template <class T>
Result SaveMap(const platform::RegistryKey& key, std::string_view name, const T& map) {
    using Key = typename MapTraits<T>::Key;
    using Value = typename MapTraits<T>::Value;
    static_assert(TextConvertible<Key>, "a map's keys need a text form");
    static_assert(MapValue<Value>, "a map's values must be records or references to records");
    auto sub = CreateForWriting(key, name);
    if (!sub) return std::unexpected(Error::FromSystem(sub.error()));
    auto stale = SubKeyNames(*sub);
    if (!stale) return std::unexpected(Error::FromSystem(stale.error()));
    for (const auto& [entryKey, entry] : map) {
        if constexpr (Reference<Value>) {
            // A null entry is skipped without being struck, so a subkey left from an earlier save
            // counts as stale and is deleted.
            if (entry == nullptr) continue;
        }
        auto entryName = ToText(entryKey);
        if (!entryName) return std::unexpected(Error::FromText(std::move(entryName.error())));
        if constexpr (Reference<Value>) {
            if (auto result = SaveIntoSubKey(*sub, *entryName, *entry); !result) return result;
        } else {
            if (auto result = SaveIntoSubKey(*sub, *entryName, entry); !result) return result;
        }
        Strike(*stale, *entryName);
    }
    return DeleteStale(*sub, *stale);
}

// The first matching branch decides the stored form, so the order matters: a record with its own
// text form is saved as one text value, not as a subkey. The annotation matters only for "embed"
// on records.
template <class T>
Result SaveValue(const platform::RegistryKey& key, std::string_view name, const Annotation& annotation,
                 const T& value) {
    if constexpr (Flag<T>) {
        return Written(WriteDword(key, name, value ? 1U : 0U));
    } else if constexpr (Integer<T> && sizeof(T) <= 4) {
        // Signed values as their 32-bit two's complement.
        if constexpr (std::is_signed_v<T>) {
            // Widening to 32 bits first keeps the sign: an 8-bit -2 becomes 0xFFFFFFFE, not 0xFE.
            return Written(WriteDword(key, name, static_cast<std::uint32_t>(static_cast<std::int32_t>(value))));
        } else {
            return Written(WriteDword(key, name, static_cast<std::uint32_t>(value)));
        }
    } else if constexpr (Integer<T>) {
        return Written(WriteQword(key, name, static_cast<std::uint64_t>(value)));
    } else if constexpr (Floating<T>) {
        // A float is widened first, so its text shows the digits of the double: 0.1f is written as
        // 0.10000000149011612.
        return Written(WriteText(key, name, FormatFloat(static_cast<double>(value))));
    } else if constexpr (Text<T>) {
        return WrittenText(key, name, TextOf(value));
    } else if constexpr (Reference<T>) {
        if (value == nullptr) return {};  // nothing to write
        // Name and annotation are passed on, so a reference to a record obeys "embed" just as the
        // record itself would.
        return SaveValue(key, name, annotation, *value);
    } else if constexpr (List<T>) {
        return SaveList(key, name, value);
    } else if constexpr (Map<T>) {
        return SaveMap(key, name, value);
    } else if constexpr (TextForm<T>) {
        auto text = MarshalTextOf(value);
        // Unlike here, a list element or map key whose conversion fails ends the save.
        if (!text) return {};  // a value without a text is left out
        return WrittenText(key, name, *text);
    } else if constexpr (Record<T>) {
        // An embedded record shares the key with its owner; when both use the same registry name,
        // the field saved later overwrites the earlier one.
        if (annotation.embed) return SaveRecord(key, value);
        return SaveIntoSubKey(key, name, value);
    } else {
        static_assert(kUnhandledType<T>, "the registry mapper cannot save a field of this type");
    }
}

template <Record T>
Result SaveRecord(const platform::RegistryKey& key, const T& record) {
    static constexpr auto fields = RegistryFields(std::type_identity<T>{});
    // Starts as success, so a record whose fields are all skipped saves without error.
    Result result;
    std::apply(
        [&](const auto&... field) {
            const auto saveField = [&](const auto& one) -> bool {
                if (one.annotation.unmapped) return true;
                const auto& value = one.Of(record);
                // Skipping writes nothing, so a value or subkey from an earlier save stays in the
                // registry.
                if (one.annotation.omitEmpty && IsEmptyValue(value)) return true;
                result = SaveValue(key, one.RegistryName(), one.annotation, value);
                // False stops the && fold below, so result keeps the first failure and no later
                // field is written.
                return result.has_value();
            };
            (saveField(field) && ...);
        },
        fields);
    return result;
}

}  // namespace vdm::winregistry::detail
