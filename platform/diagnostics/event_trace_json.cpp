/*
 * Turns a trace event into a JSON line by appending pieces through a bounded writer.
 * FormatTraceJsonLine emits the members in a fixed order and passes the same writer to the helpers
 * for the timestamp and the ids. No step checks for errors: a piece that does not fit sets a flag
 * that is never cleared, and the end of the function turns it into a length of 0. Field text is
 * the exception, being cut early so that the rest can still follow.
 */
#include "platform/diagnostics/event_trace_json.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "platform/core/text.h"

namespace vdm::platform {

namespace {

// Room kept free while a field's text is written, for everything that may follow it on the line.
// Names (provider, event, field) are never cut: a line whose names do not fit is not written.
constexpr std::size_t kTailReserve = 256;

// Keeps used_ at or below the buffer size, so Remaining() cannot wrap around. After an overflow a
// shorter piece may still be written, so the buffer holds a usable line only while Overflowed() is
// false.
class LineWriter {
public:
    explicit LineWriter(std::span<char> out) : out_(out) {}

    std::size_t Remaining() const noexcept { return out_.size() - used_; }
    bool Overflowed() const noexcept { return overflow_; }
    std::size_t Used() const noexcept { return used_; }

    void Put(char c) noexcept {
        if (used_ < out_.size()) {
            out_[used_++] = c;
        } else {
            overflow_ = true;
        }
    }
    // All or nothing: a piece that does not fit leaves the buffer untouched, so an escape or a
    // multi-byte character is never split.
    void Put(std::string_view text) noexcept {
        if (text.size() > Remaining()) {
            overflow_ = true;
            return;
        }
        std::copy(text.begin(), text.end(), out_.begin() + static_cast<std::ptrdiff_t>(used_));
        used_ += text.size();
    }
    template <typename Integer>
    void PutNumber(Integer value, int base = 10) noexcept {
        // A 64-bit value takes at most 20 characters in base 10, sign included, and fewer in base
        // 16, so to_chars has room.
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value, base);
        Put(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
    }
    // Fills from the right, which gives leading zeros: 7 with width 2 becomes "07". Digits beyond
    // the width are dropped, and the width must not exceed the 12-byte buffer; the callers here
    // pass 2, 4 or 9.
    void PutPadded(unsigned value, std::size_t width) noexcept {
        char digits[12];
        std::size_t at = width;
        while (at > 0) {
            digits[--at] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        Put(std::string_view(digits, width));
    }

    // A JSON string that is never cut: when it does not fit, the line is lost.
    void PutName(std::string_view text) noexcept {
        if (!PutString(text, 0)) overflow_ = true;
    }
    // A JSON string cut before the first character that would leave less than `reserve` free.
    void PutText(std::string_view text, std::size_t reserve) noexcept { PutString(text, reserve); }

private:
    // Returns whether all of `text` was written.
    bool PutString(std::string_view text, std::size_t reserve) noexcept {
        Put('"');
        while (!text.empty()) {
            char piece[12];
            std::size_t length = 0;
            const DecodedCodePoint decoded = DecodeUtf8(text);
            const char32_t point = decoded.point;
            if (point == '"' || point == '\\') {
                piece[length++] = '\\';
                piece[length++] = static_cast<char>(point);
            } else if (point < 0x20) {
                length = EscapeControl(point, piece);
            } else {
                length = EncodeUtf8(point, piece);
            }
            // With a reserve of 256 and 258 bytes free, a two-byte piece is still written, while a
            // three-byte one ends the loop.
            if (length + reserve > Remaining()) break;
            Put(std::string_view(piece, length));
            // Advances by the source bytes decoded, not the bytes written: a quote is one byte
            // read and two written.
            text.remove_prefix(decoded.length);
        }
        // Written after a cut too, so the string is closed. With a reserve of 0 there may be no
        // room left, and Put then sets the overflow flag.
        Put('"');
        return text.empty();
    }

    static std::size_t EscapeControl(char32_t point, char* piece) noexcept {
        piece[0] = '\\';
        switch (point) {
            case '\n': piece[1] = 'n'; return 2;
            case '\r': piece[1] = 'r'; return 2;
            case '\t': piece[1] = 't'; return 2;
            case '\b': piece[1] = 'b'; return 2;
            case '\f': piece[1] = 'f'; return 2;
            default: break;
        }
        constexpr char kHex[] = "0123456789abcdef";
        piece[1] = 'u';
        piece[2] = '0';
        piece[3] = '0';
        piece[4] = kHex[(point >> 4) & 0xF];
        piece[5] = kHex[point & 0xF];
        return 6;
    }
    // The limits match 7, 11, 16 and 21 payload bits. U+20AC takes the three-byte branch and
    // becomes E2 82 AC.
    static std::size_t EncodeUtf8(char32_t point, char* piece) noexcept {
        if (point < 0x80) {
            piece[0] = static_cast<char>(point);
            return 1;
        }
        if (point < 0x800) {
            piece[0] = static_cast<char>(0xC0 | (point >> 6));
            piece[1] = static_cast<char>(0x80 | (point & 0x3F));
            return 2;
        }
        if (point < 0x10000) {
            piece[0] = static_cast<char>(0xE0 | (point >> 12));
            piece[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            piece[2] = static_cast<char>(0x80 | (point & 0x3F));
            return 3;
        }
        piece[0] = static_cast<char>(0xF0 | (point >> 18));
        piece[1] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        piece[2] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        piece[3] = static_cast<char>(0x80 | (point & 0x3F));
        return 4;
    }

    std::span<char> out_;
    std::size_t used_ = 0;
    bool overflow_ = false;
};

// The null test has to come first because all_of reads through the pointer. A false result also
// tells the caller that it may dereference the id.
bool IsAbsent(const TraceActivityId* id) noexcept {
    return id == nullptr || std::all_of(id->begin(), id->end(), [](std::uint8_t byte) { return byte == 0; });
}

void PutTimestamp(LineWriter& writer, std::int64_t unixNanoseconds) {
    using namespace std::chrono;
    const sys_time<nanoseconds> time{nanoseconds(unixNanoseconds)};
    // Rounding down, not toward zero, keeps inDay non-negative before 1970: -1 ns gives 1969-12-31
    // and 23:59:59.999999999.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const std::int64_t inDay = (time - day).count();
    const auto seconds = static_cast<unsigned>(inDay / 1'000'000'000);
    writer.Put('"');
    // Signed 64-bit nanoseconds reach only from 1677 to 2262, so four digits are enough.
    writer.PutPadded(static_cast<unsigned>(static_cast<int>(date.year())), 4);
    writer.Put('-');
    writer.PutPadded(static_cast<unsigned>(date.month()), 2);
    writer.Put('-');
    writer.PutPadded(static_cast<unsigned>(date.day()), 2);
    writer.Put('T');
    writer.PutPadded(seconds / 3600, 2);
    writer.Put(':');
    writer.PutPadded(seconds / 60 % 60, 2);
    writer.Put(':');
    writer.PutPadded(seconds % 60, 2);
    writer.Put('.');
    writer.PutPadded(static_cast<unsigned>(inDay % 1'000'000'000), 9);
    writer.Put("Z\"");
}

// The key brings its own comma, quotes and colon, so an id that is left out leaves no stray
// punctuation behind.
void PutId(LineWriter& writer, std::string_view key, const TraceActivityId& id) {
    char text[kGuidTextLength];
    FormatGuidText(id, text);
    writer.Put(key);
    writer.Put('"');
    writer.Put(std::string_view(text, kGuidTextLength));
    writer.Put('"');
}

}  // namespace

void FormatGuidText(const TraceActivityId& id, std::span<char, kGuidTextLength> out) noexcept {
    constexpr char kHex[] = "0123456789ABCDEF";
    // Data1, Data2 and Data3 are little-endian numbers; Data4 is printed byte by byte.
    constexpr int kOrder[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
    // One brace, 32 hex digits, four dashes and one brace fill the 38 characters exactly, with no
    // terminating null. Bytes 78 56 34 12 at the start of the id print as 12345678.
    std::size_t at = 0;
    out[at++] = '{';
    for (const int index : kOrder) {
        if (index < 0) {
            out[at++] = '-';
            continue;
        }
        const std::uint8_t byte = id[static_cast<std::size_t>(index)];
        out[at++] = kHex[byte >> 4];
        out[at++] = kHex[byte & 0xF];
    }
    out[at] = '}';
}

std::size_t FormatTraceJsonLine(const TraceEvent& event, const TraceLineContext& context,
                                std::span<char> out) noexcept {
    LineWriter writer(out);
    writer.Put("{\"timestamp\":");
    PutTimestamp(writer, context.unixNanoseconds);
    writer.Put(",\"provider\":");
    writer.PutName(context.provider);
    writer.Put(",\"name\":");
    writer.PutName(event.name);
    writer.Put(",\"opcode\":");
    writer.PutNumber(event.opcode);
    writer.Put(",\"level\":");
    writer.PutNumber(event.level);
    writer.Put(",\"keyword\":\"0x");
    writer.PutNumber(event.keyword, 16);
    writer.Put('"');
    if (!IsAbsent(event.activityId)) PutId(writer, ",\"activity_id\":", *event.activityId);
    if (!IsAbsent(event.relatedId)) PutId(writer, ",\"related_id\":", *event.relatedId);
    writer.Put(",\"thread_id\":");
    writer.PutNumber(context.threadId);
    writer.Put(",\"fields\":{");
    bool first = true;
    for (const TraceField& field : event.fields) {
        if (!first) writer.Put(',');
        first = false;
        writer.PutName(field.name != nullptr ? std::string_view(field.name) : std::string_view());
        writer.Put(':');
        switch (field.type) {
            case TraceFieldType::int64: writer.PutNumber(field.number); break;
            // Once 256 bytes or fewer are free after the opening quote, a non-empty text comes out
            // as an empty string, and the space left goes to later names and the closing braces.
            case TraceFieldType::text: writer.PutText(field.text, kTailReserve); break;
        }
    }
    writer.Put("}}\n");
    // On 0 the buffer may hold part of a line, which must not be sent.
    return writer.Overflowed() ? 0 : writer.Used();
}

}  // namespace vdm::platform
