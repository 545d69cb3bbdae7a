// The kinds of field the mapper knows, told apart at compile time. A type of no known kind is a
// compile-time error where it is loaded or saved.
//
//   flag           bool
//   integer        signed and unsigned integers (not the character types)
//   floating       float, double
//   text           std::string, or a type standing for a text: it gives access to it through
//                  `std::string& UnderlyingText(T&)` and the const form, found by argument-dependent
//                  lookup (the stored-secret types do)
//   text form      a type with its own conversion: `MarshalText() const` giving std::string or
//                  std::expected<std::string, E>, and `UnmarshalText(std::string_view)` giving void
//                  or std::expected<void, E> (E: std::string, or a type with a `text` member)
//   reference      std::unique_ptr<T>, std::shared_ptr<T>
//   list           std::vector<T> (not of bool)
//   map            std::map<K, V>, std::unordered_map<K, V>
//   record         see record.h
#pragma once

#include <concepts>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "tools/winregistry/record.h"

namespace vdm::winregistry {

template <class T>
concept Flag = std::same_as<T, bool>;

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                  !std::same_as<T, char32_t>;

template <class T>
concept Floating = std::same_as<T, float> || std::same_as<T, double>;

template <class T>
concept NamedText = !std::same_as<T, std::string> && requires(T& value, const T& constant) {
    { UnderlyingText(value) } -> std::same_as<std::string&>;
    { UnderlyingText(constant) } -> std::same_as<const std::string&>;
};

template <class T>
concept Text = std::same_as<T, std::string> || NamedText<T>;

template <class T>
concept TextForm = std::is_class_v<T> && requires(const T& constant, T& value, std::string_view text) {
    constant.MarshalText();
    value.UnmarshalText(text);
};

namespace detail {
template <class T>
struct ReferenceTraits : std::false_type {};
template <class T>
struct ReferenceTraits<std::unique_ptr<T>> : std::true_type {
    using Element = T;
    static std::unique_ptr<T> Make() { return std::make_unique<T>(); }
};
template <class T>
struct ReferenceTraits<std::shared_ptr<T>> : std::true_type {
    using Element = T;
    static std::shared_ptr<T> Make() { return std::make_shared<T>(); }
};

template <class T>
struct ListTraits : std::false_type {};
template <class T>
struct ListTraits<std::vector<T>> : std::bool_constant<!std::same_as<T, bool>> {
    using Element = T;
};

template <class T>
struct MapTraits : std::false_type {};
template <class K, class V>
struct MapTraits<std::map<K, V>> : std::true_type {
    using Key = K;
    using Value = V;
};
template <class K, class V>
struct MapTraits<std::unordered_map<K, V>> : std::true_type {
    using Key = K;
    using Value = V;
};
}  // namespace detail

template <class T>
concept Reference = detail::ReferenceTraits<T>::value;
template <class T>
concept List = detail::ListTraits<T>::value;
template <class T>
concept Map = detail::MapTraits<T>::value;

// What may stand as a list element or a map key in text: an own conversion, a text, a number.
template <class T>
concept TextConvertible = TextForm<T> || Text<T> || Integer<T> || Floating<T>;

// What a map's entries may hold: records, or references to records.
template <class T>
concept MapValue = (Record<T> && !TextForm<T>) ||
                   (Reference<T> && Record<typename detail::ReferenceTraits<T>::Element> &&
                    !TextForm<typename detail::ReferenceTraits<T>::Element>);

template <Text T>
std::string& TextOf(T& value) {
    if constexpr (std::same_as<T, std::string>) {
        return value;
    } else {
        return UnderlyingText(value);
    }
}
template <Text T>
const std::string& TextOf(const T& value) {
    if constexpr (std::same_as<T, std::string>) {
        return value;
    } else {
        return UnderlyingText(value);
    }
}

template <class T>
inline constexpr bool kUnhandledType = false;

// "omitempty": false flags, zero numbers, empty texts, lists and maps, null references. A record
// is never empty.
template <class T>
bool IsEmptyValue(const T& value) {
    if constexpr (Flag<T>) {
        return !value;
    } else if constexpr (Integer<T> || Floating<T>) {
        return value == T{};
    } else if constexpr (Text<T>) {
        return TextOf(value).empty();
    } else if constexpr (List<T> || Map<T>) {
        return value.empty();
    } else if constexpr (Reference<T>) {
        return value == nullptr;
    } else {
        return false;
    }
}

}  // namespace vdm::winregistry
