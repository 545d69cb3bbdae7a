// Load's recursive part: a record filled from an open key, field by field in declaration order.
// A missing value leaves its field as it was; the first failure ends the load, the fields before
// it keep what was loaded. Values no field maps are ignored.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/core/system_error.h"
#include "platform/registry/registry.h"
#include "tools/winregistry/error.h"
#include "tools/winregistry/kinds.h"
#include "tools/winregistry/record.h"
#include "tools/winregistry/text_form.h"
#include "tools/winregistry/type_name.h"
#include "tools/winregistry/value_io.h"

namespace vdm::winregistry {

// Lists of records longer than this are refused: a damaged "Count" must not ask for gigabytes.
inline constexpr std::uint32_t kMaxListCount = 65536;

namespace detail {

using Result = std::expected<void, Error>;

// The record field being loaded, for error messages.
struct Where {
    std::string record;
    std::string_view field;
};

template <class T>
std::unexpected<Error> TypeError(std::string_view word, const Where& where) {
    return std::unexpected(Error::FromUnmarshal(
        UnmarshalTypeError{std::string(word), TypeName<T>(), where.record, std::string(where.field)}));
}

inline bool IsMissing(platform::SystemError status) { return status == platform::kErrorFileNotFound; }

// A damaged value (kErrorRegistryCorrupt, from the Linux store) fails the load with an error of its
// own naming the value and the field, whatever the field's kind: it is never taken for a missing
// value, another type, or an element left empty.
inline bool IsDamaged(platform::SystemError status) { return status == platform::kErrorRegistryCorrupt; }
// Damage found deep inside a nested record keeps its code in system on the way up. That is how
// LoadList and LoadMap tell it from the other element failures, which they drop.
inline bool IsDamaged(const Error& error) { return IsDamaged(error.system); }

inline std::unexpected<Error> DamagedError(std::string_view name, const Where& where) {
    return std::unexpected(Error{"reg: the value \"" + std::string(name) + "\" of field " + where.record + "." +
                                     std::string(where.field) + " is damaged and cannot be read",
                                 platform::kErrorRegistryCorrupt, std::nullopt});
}

template <Record T>
Result LoadRecord(const platform::RegistryKey& key, T& record);

template <class T>
Result LoadValue(const platform::RegistryKey& key, std::string_view name, const Annotation& annotation, T& value,
                 const Where& where);

// A map entry's or list element's record: a new one, loaded from its own key.
template <class V>
Result LoadEntry(const platform::RegistryKey& key, V& entry) {
    if constexpr (Reference<V>) {
        entry = ReferenceTraits<V>::Make();
        return LoadRecord(key, *entry);
    } else {
        return LoadRecord(key, entry);
    }
}

// Elements with a text form come from one value holding all the texts; records come from a subkey
// with a "Count" number and one subkey per element, named "0", "1" and so on. Either way the list
// is built aside and moved into value only when complete, so a failed load leaves the field as it
// was.
template <class T>
Result LoadList(const platform::RegistryKey& key, std::string_view name, T& value, const Where& where) {
    using Element = typename ListTraits<T>::Element;
    if constexpr (TextForm<Element> || (TextConvertible<Element> && !Record<Element>)) {
        auto texts = ReadTexts(key, name);
        if (!texts) {
            if (IsDamaged(texts.error())) return DamagedError(name, where);
            // A list of elements with their own conversion needs its value.
            if constexpr (TextForm<Element>) return TypeError<T>("string", where);
            // For plain texts and numbers, whatever ReadTexts failed with apart from damage leaves
            // the field unchanged and the load going on.
            return {};
        }
        T list(texts->size());
        for (std::size_t i = 0; i < texts->size(); ++i) {
            if (!FromText((*texts)[i], list[i])) return TypeError<T>("string", where);
        }
        value = std::move(list);
        return {};
    } else if constexpr (Record<Element>) {
        auto sub = OpenForReading(key, name);
        if (!sub) {
            if (IsMissing(sub.error())) return {};
            return TypeError<T>("slice", where);
        }
        const auto count = ReadDword(*sub, "Count");
        if (!count) {
            if (IsDamaged(count.error())) return DamagedError("Count", where);
            return {};
        }
        // Checked before the next line allocates all elements at once: 65536 passes, 65537 is
        // refused.
        if (*count > kMaxListCount) return TypeError<T>("slice", where);
        T list(*count);
        for (std::uint32_t i = 0; i < *count; ++i) {
            auto element = OpenForReading(*sub, std::to_string(i));
            // Skipping keeps the positions: a Count of 3 with only "0" and "2" present gives three
            // elements, the middle one in its default state.
            if (!element) continue;
            // An element that cannot be read stays empty; a damaged one fails the load.
            if (auto loaded = LoadRecord(*element, list[i]); !loaded) {
                if (IsDamaged(loaded.error())) return loaded;
                // LoadRecord may have filled some fields before it failed, so the element is
                // replaced instead of being left half loaded.
                list[i] = Element{};
            }
        }
        value = std::move(list);
        return {};
    } else {
        static_assert(kUnhandledType<T>, "a list's elements need a text form or must be records");
    }
}

// Each subkey is one entry: its name becomes the map key and its values fill the record. A missing
// subkey for the map leaves the field alone, but one that opens clears it before the names are
// read. An empty one therefore gives an empty map, and a failure after that point leaves the field
// empty, not with its old entries.
template <class T>
Result LoadMap(const platform::RegistryKey& key, std::string_view name, T& value, const Where& where) {
    using Key = typename MapTraits<T>::Key;
    using Value = typename MapTraits<T>::Value;
    static_assert(TextConvertible<Key>, "a map's keys need a text form");
    static_assert(MapValue<Value>, "a map's values must be records or references to records");
    auto sub = OpenForReading(key, name);
    if (!sub) {
        if (IsMissing(sub.error())) return {};
        return TypeError<T>("map", where);
    }
    value.clear();
    auto names = SubKeyNames(*sub);
    if (!names) return std::unexpected(Error::FromSystem(names.error()));
    if (names->empty()) return {};
    T map;
    for (const std::string& entryName : *names) {
        Key entryKey{};
        if (!FromText(entryName, entryKey)) {
            return std::unexpected(
                Error::FromUnmarshal(UnmarshalTypeError{entryName, TypeName<Key>(), TypeName<T>(), "[key]"}));
        }
        auto entryKeyHandle = OpenForReading(*sub, entryName);
        if (!entryKeyHandle) continue;
        Value entry{};
        if (auto loaded = LoadEntry(*entryKeyHandle, entry); loaded) {
            // When two names convert to equal keys, the later one wins. An entry whose record
            // fails to load is left out, unless the cause is damage.
            map.insert_or_assign(std::move(entryKey), std::move(entry));
        } else if (IsDamaged(loaded.error())) {
            return loaded;
        }
    }
    value = std::move(map);
    return {};
}

// Picks the way of reading by the field's kind at compile time. The order of the branches matters
// for a type that fits several concepts: Text comes before TextForm, and TextForm before Record,
// so a record with its own conversion is read as one text value and not as a subkey.
template <class T>
Result LoadValue(const platform::RegistryKey& key, std::string_view name, const Annotation& annotation, T& value,
                 const Where& where) {
    if constexpr (Flag<T> || Integer<T>) {
        const auto read = ReadInteger(key, name);
        if (!read) {
            if (IsMissing(read.error())) return {};
            if (IsDamaged(read.error())) return DamagedError(name, where);
            return TypeError<T>(Flag<T> ? "bool" : std::is_signed_v<T> ? "int" : "uint", where);
        }
        if constexpr (Flag<T>) {
            value = *read != 0;
        } else {
            // A stored 300 becomes 44 in an 8-bit unsigned field.
            value = static_cast<T>(*read);  // cut to the field's width
        }
        return {};
    } else if constexpr (Floating<T>) {
        const auto read = ReadText(key, name);
        if (!read) {
            if (IsMissing(read.error())) return {};
            if (IsDamaged(read.error())) return DamagedError(name, where);
            return TypeError<T>("float", where);
        }
        const auto parsed = ParseFloat(*read);
        if (!parsed || !FitsFloating<T>(*parsed)) return TypeError<T>("float", where);
        value = static_cast<T>(*parsed);
        return {};
    } else if constexpr (Text<T>) {
        auto read = ReadText(key, name);
        if (!read) {
            if (IsMissing(read.error())) return {};
            if (IsDamaged(read.error())) return DamagedError(name, where);
            return TypeError<T>("string", where);
        }
        TextOf(value) = std::move(*read);
        return {};
    } else if constexpr (Reference<T>) {
        if (value != nullptr) return LoadValue(key, name, annotation, *value, where);
        // The new object is attached only after its load has succeeded, so a failure leaves the
        // reference null.
        T fresh = ReferenceTraits<T>::Make();
        if (auto result = LoadValue(key, name, annotation, *fresh, where); !result) return result;
        value = std::move(fresh);
        return {};
    } else if constexpr (List<T>) {
        return LoadList(key, name, value, where);
    } else if constexpr (Map<T>) {
        return LoadMap(key, name, value, where);
    } else if constexpr (TextForm<T>) {
        const auto read = ReadText(key, name);
        if (!read) {
            if (IsMissing(read.error())) {
                // Among the kinds read from a single value this one differs: a missing value
                // resets the field to its default instead of keeping what it held.
                value = T{};
                return {};
            }
            if (IsDamaged(read.error())) return DamagedError(name, where);
            return TypeError<T>("string", where);
        }
        if (!UnmarshalTextOf(value, *read)) return TypeError<T>("string", where);
        return {};
    } else if constexpr (Record<T>) {
        // Loading into a new record and moving it in at the end leaves the field untouched on
        // failure. It also means that plain values missing from the registry come out as the
        // record type's defaults, not as what the field held before.
        T fresh{};
        if (annotation.embed) {
            // An embedded record has no subkey; its values lie beside those of the outer record,
            // so the same key is passed on.
            if (auto result = LoadRecord(key, fresh); !result) return result;
        } else {
            auto sub = OpenForReading(key, name);
            if (!sub) return {};
            if (auto result = LoadRecord(*sub, fresh); !result) return result;
        }
        value = std::move(fresh);
        return {};
    } else {
        static_assert(kUnhandledType<T>, "the registry mapper cannot load a field of this type");
    }
}

template <Record T>
Result LoadRecord(const platform::RegistryKey& key, T& record) {
    // The type_identity argument carries the record type without needing an object, and lets
    // RegistryFields be found by lookup in the record's own namespace.
    static constexpr auto fields = RegistryFields(std::type_identity<T>{});
    Result result;
    // The fold over && calls loadField in order and stops at the first false, so result still
    // holds that first error when it is returned. An unmapped field gives true and is passed over;
    // a record with no fields returns the initial result, a success.
    std::apply(
        [&](const auto&... field) {
            const auto loadField = [&](const auto& one) -> bool {
                if (one.annotation.unmapped) return true;
                result = LoadValue(key, one.RegistryName(), one.annotation, one.Of(record),
                                   Where{TypeName<T>(), one.name});
                return result.has_value();
            };
            (loadField(field) && ...);
        },
        fields);
    return result;
}

}  // namespace detail
}  // namespace vdm::winregistry
