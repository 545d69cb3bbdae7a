#include "platform/diagnostics/event_trace_encoding.h"

#include <cstring>
#include <limits>

namespace vdm::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Appends bytes while they fit; remembers when something did not.
class ByteWriter {
public:
    explicit ByteWriter(std::span<std::uint8_t> out) : out_(out) {}

    void Put(std::uint8_t byte) noexcept {
        if (used_ < out_.size()) {
            out_[used_] = byte;
        } else {
            overflow_ = true;
        }
        ++used_;
    }
    void PutName(std::string_view name) noexcept {
        if (name.find('\0') != std::string_view::npos) overflow_ = true;  // would end the name early
        for (const char c : name) Put(static_cast<std::uint8_t>(c));
        Put(0);
    }
    // Writes the total size into the first two bytes (little-endian); 0 when it did not work out.
    std::size_t FinishWithSizePrefix() noexcept {
        if (overflow_ || used_ > std::numeric_limits<std::uint16_t>::max()) return 0;
        out_[0] = static_cast<std::uint8_t>(used_ & 0xFFU);
        out_[1] = static_cast<std::uint8_t>(used_ >> 8);
        return used_;
    }

private:
    std::span<std::uint8_t> out_;
    std::size_t used_ = 0;
    bool overflow_ = false;
};

// The range the byte after a lead byte must fall in (later ones are always 80..BF); the narrower
// ranges exclude overlong forms, surrogates and points beyond U+10FFFF.
struct LeadByte {
    std::size_t continuations;  // 0: not a lead byte
    std::uint8_t secondLow;
    std::uint8_t secondHigh;
    char32_t bits;
};

LeadByte Classify(std::uint8_t byte) noexcept {
    if (byte >= 0xC2 && byte <= 0xDF) return {1, 0x80, 0xBF, byte & 0x1FU};
    if (byte == 0xE0) return {2, 0xA0, 0xBF, 0};
    if (byte == 0xED) return {2, 0x80, 0x9F, byte & 0x0FU};
    if (byte >= 0xE1 && byte <= 0xEF) return {2, 0x80, 0xBF, byte & 0x0FU};
    if (byte == 0xF0) return {3, 0x90, 0xBF, 0};
    if (byte >= 0xF1 && byte <= 0xF3) return {3, 0x80, 0xBF, byte & 0x07U};
    if (byte == 0xF4) return {3, 0x80, 0x8F, 4};
    return {0, 0, 0, 0};
}

}  // namespace

std::uint8_t TraceInType(TraceFieldType type) noexcept {
    switch (type) {
        case TraceFieldType::int64: return kTraceInTypeInt64;
        case TraceFieldType::text: break;
    }
    return kTraceInTypeUnicodeString;
}

std::size_t BuildProviderTraits(std::string_view providerName, std::span<std::uint8_t> out) noexcept {
    ByteWriter writer(out);
    writer.Put(0);  // size, filled in at the end
    writer.Put(0);
    writer.PutName(providerName);
    return writer.FinishWithSizePrefix();
}

std::size_t BuildEventMetadata(std::string_view eventName, std::span<const TraceField> fields,
                               std::span<std::uint8_t> out) noexcept {
    ByteWriter writer(out);
    writer.Put(0);  // size, filled in at the end
    writer.Put(0);
    writer.Put(0);  // no event tags
    writer.PutName(eventName);
    for (const TraceField& field : fields) {
        writer.PutName(field.name != nullptr ? std::string_view(field.name) : std::string_view());
        writer.Put(TraceInType(field.type));
    }
    return writer.FinishWithSizePrefix();
}

DecodedCodePoint DecodeUtf8(std::string_view text) noexcept {
    const auto first = static_cast<std::uint8_t>(text[0]);
    if (first < 0x80) return {first, 1};
    const LeadByte lead = Classify(first);
    if (lead.continuations == 0) return {kReplacement, 1};
    char32_t point = lead.bits;
    std::size_t length = 1;
    for (std::size_t index = 1; index <= lead.continuations; ++index) {
        if (index >= text.size()) return {kReplacement, length};
        const auto byte = static_cast<std::uint8_t>(text[index]);
        const std::uint8_t low = index == 1 ? lead.secondLow : std::uint8_t{0x80};
        const std::uint8_t high = index == 1 ? lead.secondHigh : std::uint8_t{0xBF};
        if (byte < low || byte > high) return {kReplacement, length};
        point = (point << 6) | (byte & 0x3FU);
        ++length;
    }
    return {point, length};
}

std::size_t EncodeUtf16z(std::string_view utf8, std::span<char16_t> out) noexcept {
    if (out.empty()) return 0;
    const std::size_t room = out.size() - 1;  // the null always fits
    std::size_t used = 0;
    while (!utf8.empty()) {
        const DecodedCodePoint decoded = DecodeUtf8(utf8);
        if (decoded.point < 0x10000) {
            if (used + 1 > room) break;
            out[used++] = static_cast<char16_t>(decoded.point);
        } else {
            if (used + 2 > room) break;
            const char32_t offset = decoded.point - 0x10000;
            out[used++] = static_cast<char16_t>(0xD800 + (offset >> 10));
            out[used++] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
        }
        utf8.remove_prefix(decoded.length);
    }
    out[used] = u'\0';
    return used;
}

}  // namespace vdm::platform
