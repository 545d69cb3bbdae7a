// Records described for the registry mapper (RegistryFields) in the JSON the pages exchange: one
// object whose keys are the field names.
//
// Decoding is strict, because a page's value must never be bent into something else: every field
// must be present with its own JSON type; a flag takes only true or false; a text only a string;
// an integer only a whole number inside its type's range (no negative value for an unsigned
// field, no fraction, nothing too large: never wrapped or cut). A secret is taken as the pages
// send it: the placeholder stays the placeholder, any other text is encrypted at once. Keys the
// record does not have are ignored.
//
// Threads: plain functions over their arguments; any thread.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/crypto/web_password_encrypted_hidden.h"
#include "tools/winregistry/record.h"
#include "vdm/parameters/error.h"

namespace vdm::parameters {

inline constexpr std::string_view kNotJsonText = "the parameters are not valid JSON";
inline constexpr std::string_view kNotJsonObjectText = "the parameters are not a JSON object";

namespace json_detail {

template <class T>
concept WholeNumber = std::integral<T> && !std::same_as<T, bool>;

// The largest double below which every whole number is exact.
inline constexpr double kExactDoubleLimit = 9007199254740992.0;  // 2^53

inline std::unexpected<Error> FieldError(std::string_view field, std::string_view what) {
    return std::unexpected(Error{std::string(field) + ": " + std::string(what)});
}

inline std::unexpected<Error> TypeMismatch(std::string_view field, std::string_view expected,
                                           const nlohmann::json& value) {
    return FieldError(field, "expected " + std::string(expected) + ", got " + value.type_name());
}

template <WholeNumber T>
std::expected<T, Error> DecodeWholeNumber(std::string_view field, const nlohmann::json& value) {
    constexpr auto min = std::numeric_limits<T>::min();
    constexpr auto max = std::numeric_limits<T>::max();
    const std::string range = "is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")";
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (std::cmp_greater(number, max)) return FieldError(field, std::to_string(number) + " " + range);
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {  // negative: nlohmann keeps non-negative ones unsigned
        const auto number = value.get<std::int64_t>();
        if (std::cmp_less(number, min) || std::cmp_greater(number, max)) {
            return FieldError(field, std::to_string(number) + " " + range);
        }
        return static_cast<T>(number);
    }
    if (value.is_number_float()) {
        // A whole number written with a fraction or an exponent ("1.0", "1e3") is still that
        // number; anything else, or a number too large to be exact, is refused.
        const double number = value.get<double>();
        const std::string text = value.dump();
        if (!std::isfinite(number) || number != std::trunc(number)) {
            return FieldError(field, text + " is not a whole number");
        }
        if (std::fabs(number) >= kExactDoubleLimit || number < static_cast<double>(min) ||
            number > static_cast<double>(max)) {
            return FieldError(field, text + " " + range);
        }
        return static_cast<T>(number);
    }
    return TypeMismatch(field, "a number", value);
}

template <class T>
std::expected<void, Error> DecodeValue(std::string_view field, const nlohmann::json& value, T& out) {
    if constexpr (std::same_as<T, bool>) {
        if (!value.is_boolean()) return TypeMismatch(field, "true or false", value);
        out = value.get<bool>();
        return {};
    } else if constexpr (WholeNumber<T>) {
        auto number = DecodeWholeNumber<T>(field, value);
        if (!number) return std::unexpected(std::move(number.error()));
        out = *number;
        return {};
    } else if constexpr (std::same_as<T, std::string>) {
        if (!value.is_string()) return TypeMismatch(field, "a string", value);
        out = value.get<std::string>();
        return {};
    } else if constexpr (std::same_as<T, crypto::WebPasswordEncryptedHidden>) {
        if (!value.is_string()) return TypeMismatch(field, "a string", value);
        if (auto taken = out.UnmarshalText(value.get_ref<const std::string&>()); !taken) {
            return FieldError(field, taken.error().text);
        }
        return {};
    } else {
        static_assert(!sizeof(T), "no JSON form for a field of this type");
    }
}

template <class T>
nlohmann::json EncodeValue(const T& value) {
    if constexpr (std::same_as<T, crypto::WebPasswordEncryptedHidden>) {
        return value.MarshalText();  // the placeholder, or nothing: never the stored secret
    } else {
        return value;
    }
}

}  // namespace json_detail

// The record from a page's JSON text, or the first field that cannot take its value.
template <winregistry::Record T>
std::expected<T, Error> FromJson(std::string_view text) {
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) return std::unexpected(Error{std::string(kNotJsonText)});
    if (!document.is_object()) return std::unexpected(Error{std::string(kNotJsonObjectText)});
    T record{};
    std::expected<void, Error> result;
    std::apply(
        [&](const auto&... field) {
            const auto decode = [&](const auto& one) -> bool {
                const auto found = document.find(std::string(one.name));
                if (found == document.end()) {
                    result = json_detail::FieldError(one.name, "missing");
                } else {
                    result = json_detail::DecodeValue(one.name, *found, one.Of(record));
                }
                return result.has_value();
            };
            (decode(field) && ...);
        },
        RegistryFields(std::type_identity<T>{}));
    if (!result) return std::unexpected(std::move(result.error()));
    return record;
}

// The record as the pages read it.
template <winregistry::Record T>
std::string ToJson(const T& record) {
    nlohmann::json document = nlohmann::json::object();
    std::apply([&](const auto&... field) { ((document[std::string(field.name)] = json_detail::EncodeValue(field.Of(record))), ...); },
               RegistryFields(std::type_identity<T>{}));
    // Registry texts are valid UTF-8; should one not be, it is shown with replacement characters
    // rather than failing the page's call.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vdm::parameters
