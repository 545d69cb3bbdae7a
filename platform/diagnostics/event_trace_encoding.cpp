#include "platform/diagnostics/event_trace_encoding.h"

#include <cstring>
#include <limits>

#include "platform/core/text.h"

namespace vdm::platform {

namespace {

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

std::size_t EncodeUtf16z(std::string_view utf8, std::span<char16_t> out) noexcept {
    if (out.empty()) return 0;
    const std::size_t room = out.size() - 1;  // the null always fits
    std::size_t used = 0;
    while (!utf8.empty()) {
        const DecodedCodePoint decoded = DecodeUtf8(utf8);
        const Utf16Units encoded = EncodeUtf16(decoded.point);
        if (used + encoded.count > room) break;
        for (std::size_t index = 0; index < encoded.count; ++index) out[used++] = encoded.units[index];
        utf8.remove_prefix(decoded.length);
    }
    out[used] = u'\0';
    return used;
}

}  // namespace vdm::platform
