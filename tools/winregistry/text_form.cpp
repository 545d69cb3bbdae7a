/*
 * Converts numbers to and from text with std::to_chars and std::from_chars, which ignore the
 * locale, so a decimal point stays a point under any user settings. The three public parsers share
 * one template and differ only in their target type.
 */
#include "tools/winregistry/text_form.h"

#include <array>

namespace vdm::winregistry {

namespace {

std::string_view WithoutPlus(std::string_view text) {
    // from_chars takes a "-" but no "+"; a "+-" stays refused.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    return text;
}

template <class T>
std::optional<T> ParseWhole(std::string_view text) {
    text = WithoutPlus(text);
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Leftover characters fail too: "12x" stops at the "x". Empty text and numbers out of range
    // come back from from_chars as errors.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string FormatFloat(double value) {
    // The fixed form of the largest doubles has 309 digits before the point.
    std::array<char, 400> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (error != std::errc()) return std::string();
    return std::string(buffer.data(), end);
}

std::optional<double> ParseFloat(std::string_view text) { return ParseWhole<double>(text); }
std::optional<std::int64_t> ParseSigned(std::string_view text) { return ParseWhole<std::int64_t>(text); }
std::optional<std::uint64_t> ParseUnsigned(std::string_view text) { return ParseWhole<std::uint64_t>(text); }

}  // namespace vdm::winregistry
