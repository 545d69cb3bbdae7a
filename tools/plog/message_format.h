// The manager's message texts: printf-style placeholders filled from the arguments.
//
//   "%v" a value in its default text form (lists as "[a b c]", with each element's form)
//   "%s" a text          "%d" a decimal number          "%q" a text in double quotes with escapes
//   "%%" a percent sign
//
// Mistakes show in the text rather than failing: a verb that does not suit its value gives
// "%!d(value)", a placeholder without an argument "%!v(MISSING)", arguments left over
// "%!(EXTRA a, b)", a "%" at the end "%!(NOVERB)".
//
// Threads: plain functions over their arguments; any thread.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <ranges>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace vdm::plog {

namespace detail {

// Each writes the verb's form of the value and returns true, or writes nothing and returns false
// when the verb does not suit the value.
bool WriteText(std::string& out, char verb, std::string_view text);
bool WriteSigned(std::string& out, char verb, long long value);
bool WriteUnsigned(std::string& out, char verb, unsigned long long value);
bool WriteFloating(std::string& out, char verb, double value);
bool WriteBool(std::string& out, char verb, bool value);
bool WriteAddress(std::string& out, char verb, const void* address);
bool WriteNil(std::string& out, char verb);
// A verb that does not suit its value: "%!d(" then the value's "%v" form, then ")".
void WriteMisfit(std::string& out, char verb, bool (*write)(std::string&, char, const void*), const void* value);

template <typename T>
bool WriteValue(std::string& out, char verb, const T& value);

// Writes the verb's form, or the misfit form when the verb does not suit.
template <typename T>
void WriteOne(std::string& out, char verb, const T& value) {
    if (!WriteValue(out, verb, value)) {
        WriteMisfit(out, verb, [](std::string& o, char v, const void* p) { return WriteValue(o, v, *static_cast<const T*>(p)); },
                    &value);
    }
}

template <typename T>
bool WriteValue(std::string& out, char verb, const T& value) {
    using Value = std::remove_cvref_t<T>;
    if constexpr (std::same_as<Value, bool>) {
        return WriteBool(out, verb, value);
    } else if constexpr (std::same_as<Value, char>) {
        return WriteText(out, verb, std::string_view(&value, 1));
    } else if constexpr (std::same_as<Value, const char*> || std::same_as<Value, char*>) {
        return value ? WriteText(out, verb, std::string_view(value)) : WriteNil(out, verb);
    } else if constexpr (std::convertible_to<const Value&, std::string_view>) {
        return WriteText(out, verb, std::string_view(value));
    } else if constexpr (std::same_as<Value, std::filesystem::path>) {
        const std::u8string text = value.u8string();
        return WriteText(out, verb, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    } else if constexpr (std::integral<Value> && std::is_signed_v<Value>) {
        return WriteSigned(out, verb, value);
    } else if constexpr (std::integral<Value>) {
        return WriteUnsigned(out, verb, value);
    } else if constexpr (std::is_enum_v<Value>) {
        return WriteValue(out, verb, static_cast<std::underlying_type_t<Value>>(value));
    } else if constexpr (std::floating_point<Value>) {
        return WriteFloating(out, verb, static_cast<double>(value));
    } else if constexpr (std::same_as<Value, std::nullptr_t>) {
        return WriteNil(out, verb);
    } else if constexpr (std::derived_from<Value, std::exception>) {
        return WriteText(out, verb, value.what());
    } else if constexpr (requires { { value.message() } -> std::convertible_to<std::string>; }) {
        return WriteText(out, verb, std::string(value.message()));  // std::error_code and the like
    } else if constexpr (std::is_pointer_v<Value>) {
        return WriteAddress(out, verb, value);
    } else if constexpr (requires { value.has_value(); *value; }) {
        if (!value.has_value()) return WriteNil(out, verb);
        WriteOne(out, verb, *value);
        return true;
    } else if constexpr (std::ranges::input_range<const Value>) {
        // Every element with the verb, as a list: "[a b c]".
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.push_back(' ');
            first = false;
            WriteOne(out, verb, element);
        }
        out.push_back(']');
        return true;
    } else if constexpr (requires(std::ostream& stream) { stream << value; }) {
        std::ostringstream stream;
        stream << value;
        return WriteText(out, verb, stream.view());
    } else {
        static_assert(sizeof(Value) == 0, "no text form for this type: give it operator<<");
        return false;
    }
}

struct Argument {
    const void* value;
    void (*write)(std::string& out, char verb, const void* value);
};

template <typename T>
Argument MakeArgument(const T& value) {
    return {&value, [](std::string& out, char verb, const void* p) { WriteOne(out, verb, *static_cast<const T*>(p)); }};
}

std::string FormatArguments(std::string_view format, std::span<const Argument> arguments);

}  // namespace detail

template <typename... Args>
std::string FormatMessage(std::string_view format, const Args&... args) {
    const std::array<detail::Argument, sizeof...(Args)> arguments{detail::MakeArgument(args)...};
    return detail::FormatArguments(format, arguments);
}

}  // namespace vdm::plog
