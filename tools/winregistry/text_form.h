// The text form of list elements and map keys: a type's own conversion, a text as it is, numbers
// in decimal. Parsing back refuses what does not fit the target.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "tools/winregistry/kinds.h"

namespace vdm::winregistry {

// The shortest plain decimal text (no exponent) that reads back as the same value.
std::string FormatFloat(double value);
// The whole text as a number, or nothing. A leading "+" is taken.
std::optional<double> ParseFloat(std::string_view text);
std::optional<std::int64_t> ParseSigned(std::string_view text);
std::optional<std::uint64_t> ParseUnsigned(std::string_view text);

// A double that fits the floating type: a float refuses a finite magnitude above its largest
// (infinities and not-a-number pass as they are).
template <Floating T>
bool FitsFloating(double value) {
    if constexpr (std::same_as<T, float>) {
        return !std::isfinite(value) || std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max());
    } else {
        return true;
    }
}

namespace detail {
template <class E>
std::string ConversionErrorText(const E& error) {
    if constexpr (std::is_convertible_v<const E&, std::string>) {
        return std::string(error);
    } else {
        return std::string(error.text);
    }
}
}  // namespace detail

// A type's own conversion, whatever it returns.
template <TextForm T>
std::expected<std::string, std::string> MarshalTextOf(const T& value) {
    auto result = value.MarshalText();
    if constexpr (std::is_convertible_v<decltype(result), std::string>) {
        return std::string(std::move(result));
    } else {
        if (!result) return std::unexpected(detail::ConversionErrorText(result.error()));
        return std::string(std::move(*result));
    }
}

template <TextForm T>
std::expected<void, std::string> UnmarshalTextOf(T& value, std::string_view text) {
    if constexpr (std::is_void_v<decltype(value.UnmarshalText(text))>) {
        value.UnmarshalText(text);
        return {};
    } else {
        auto result = value.UnmarshalText(text);
        if (!result) return std::unexpected(detail::ConversionErrorText(result.error()));
        return {};
    }
}

// The element's or key's text; an own conversion's failure gives its text.
template <TextConvertible T>
std::expected<std::string, std::string> ToText(const T& value) {
    if constexpr (TextForm<T>) {
        return MarshalTextOf(value);
    } else if constexpr (Text<T>) {
        return TextOf(value);
    } else if constexpr (Integer<T>) {
        return std::to_string(value);
    } else {
        return FormatFloat(static_cast<double>(value));
    }
}

// Whether the text became a value.
template <TextConvertible T>
bool FromText(std::string_view text, T& value) {
    if constexpr (TextForm<T>) {
        return UnmarshalTextOf(value, text).has_value();
    } else if constexpr (Text<T>) {
        TextOf(value) = std::string(text);
        return true;
    } else if constexpr (Integer<T> && std::is_signed_v<T>) {
        const auto parsed = ParseSigned(text);
        if (!parsed || *parsed < std::numeric_limits<T>::min() || *parsed > std::numeric_limits<T>::max()) return false;
        value = static_cast<T>(*parsed);
        return true;
    } else if constexpr (Integer<T>) {
        const auto parsed = ParseUnsigned(text);
        if (!parsed || *parsed > std::numeric_limits<T>::max()) return false;
        value = static_cast<T>(*parsed);
        return true;
    } else {
        const auto parsed = ParseFloat(text);
        if (!parsed || !FitsFloating<T>(*parsed)) return false;
        value = static_cast<T>(*parsed);
        return true;
    }
}

}  // namespace vdm::winregistry
