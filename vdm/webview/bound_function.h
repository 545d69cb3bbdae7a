// The binding adapter: a typed C++ callable as an entry of the pages' function table. The page
// sends its arguments as one JSON array; the adapter checks their number, decodes each into its
// parameter's type, calls, and turns the result into a JSON value or an error text.
//
//   auto entry = MakeBoundFunction([](std::string id) -> std::expected<Device, DeviceError> {...});
//   BoundResult answer = CallBound(entry, "[\"ROOT#MEDIA#0000\"]");
//
// Rules: the element count equals the parameter count; a callable whose last parameter is
// std::vector<nlohmann::json> takes any number of surplus elements there (at least the fixed
// ones must be given). Otherwise "function arguments mismatch". An element that does not decode
// fails with the decoder's message; whole-number parameters take only whole numbers inside their
// type's range (nlohmann alone would wrap or cut them). Results: void gives null;
// std::expected<T, E> gives the value or E's text (std::expected<void, E>: null or the text); any
// other type is the value. A value that cannot be encoded (invalid UTF-8, say) fails with the
// encoder's message, and so does an exception thrown by the callable.
//
// Threads: an entry has no state of its own; it runs on whichever thread calls it (the UI thread).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vdm::webview {

inline constexpr std::string_view kArgumentsMismatch = "function arguments mismatch";

// A JSON value for the page, or the text its promise is rejected with.
using BoundResult = std::expected<nlohmann::json, std::string>;
// One entry of the function table: takes the parsed argument array.
using BoundFunction = std::function<BoundResult(const nlohmann::json& arguments)>;

// Parses the page's argument text and calls the entry; text that is no JSON array fails with the
// parser's message or the mismatch text.
BoundResult CallBound(const BoundFunction& function, std::string_view argumentsJson);

// The value checked by encoding it: the value itself, or the encoder's message.
BoundResult CheckedValue(nlohmann::json value);

namespace bound_detail {

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class E>
std::string ErrorText(const E& error) {
    if constexpr (std::convertible_to<const E&, std::string>) {
        return std::string(error);
    } else if constexpr (requires { error.text; }) {
        return std::string(error.text);
    } else {
        return std::string(error.what());
    }
}

// A whole number inside T's range, or the reason it is not one.
template <class T>
T DecodeWholeNumber(const nlohmann::json& element) {
    constexpr auto min = std::numeric_limits<T>::min();
    constexpr auto max = std::numeric_limits<T>::max();
    bool inRange = false;
    if (element.is_number_unsigned()) {
        inRange = std::cmp_less_equal(element.get<std::uint64_t>(), max);
    } else if (element.is_number_integer()) {
        const auto number = element.get<std::int64_t>();
        inRange = std::cmp_greater_equal(number, min) && std::cmp_less_equal(number, max);
    }
    if (!inRange) {
        throw std::invalid_argument(element.dump() + " is not a whole number from " + std::to_string(min) + " to " +
                                    std::to_string(max));
    }
    return element.get<T>();
}

template <class T>
T Decode(const nlohmann::json& element) {
    if constexpr (std::integral<T> && !std::same_as<T, bool>) {
        return DecodeWholeNumber<T>(element);
    } else {
        return element.get<T>();
    }
}

template <class R>
BoundResult Encode(R&& result) {
    using Result = std::remove_cvref_t<R>;
    if constexpr (IsExpected<Result>::value) {
        if (!result) return std::unexpected(ErrorText(result.error()));
        if constexpr (std::is_void_v<typename Result::value_type>) {
            return nlohmann::json(nullptr);
        } else {
            return CheckedValue(nlohmann::json(*std::forward<R>(result)));
        }
    } else {
        return CheckedValue(nlohmann::json(std::forward<R>(result)));
    }
}

// Whether the last parameter takes the surplus elements.
template <class... Parameters>
inline constexpr bool kVariadic = false;
template <class First, class... Rest>
inline constexpr bool kVariadic<First, Rest...> =
    std::same_as<std::tuple_element_t<sizeof...(Rest), std::tuple<First, Rest...>>, std::vector<nlohmann::json>>;

template <class F, class R, class... Args>
BoundFunction Adapt(F function, std::type_identity<R(Args...)>) {
    using Parameters = std::tuple<std::remove_cvref_t<Args>...>;
    return [function = std::move(function)](const nlohmann::json& arguments) -> BoundResult {
        constexpr std::size_t count = sizeof...(Args);
        constexpr bool variadic = kVariadic<std::remove_cvref_t<Args>...>;
        if (!arguments.is_array()) return std::unexpected(std::string(kArgumentsMismatch));
        const std::size_t given = arguments.size();
        if (variadic ? given < count - 1 : given != count) return std::unexpected(std::string(kArgumentsMismatch));
        try {
            auto decoded = [&]<std::size_t... I>(std::index_sequence<I...>) {
                return Parameters{[&]() -> std::tuple_element_t<I, Parameters> {
                    if constexpr (variadic && I == count - 1) {
                        return std::vector<nlohmann::json>(arguments.begin() + static_cast<std::ptrdiff_t>(I),
                                                           arguments.end());
                    } else {
                        return Decode<std::tuple_element_t<I, Parameters>>(arguments[I]);
                    }
                }()...};
            }(std::make_index_sequence<count>{});
            if constexpr (std::is_void_v<R>) {
                std::apply(function, std::move(decoded));
                return nlohmann::json(nullptr);
            } else {
                return Encode(std::apply(function, std::move(decoded)));
            }
        } catch (const std::exception& failure) {
            return std::unexpected(std::string(failure.what()));
        }
    };
}

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... Args>
struct Signature<R (*)(Args...)> : std::type_identity<R(Args...)> {};
template <class R, class C, class... Args>
struct Signature<R (C::*)(Args...) const> : std::type_identity<R(Args...)> {};
template <class R, class C, class... Args>
struct Signature<R (C::*)(Args...)> : std::type_identity<R(Args...)> {};

}  // namespace bound_detail

// The function table's entry for a callable (a lambda, a function object with one call operator,
// or a function pointer).
template <class F>
BoundFunction MakeBoundFunction(F function) {
    using Callable = std::decay_t<F>;
    return bound_detail::Adapt(Callable(std::move(function)), bound_detail::Signature<Callable>{});
}

}  // namespace vdm::webview
