/*
 * Maps key and value names to file names and back, and compares names without regard to case.
 * Escaping is tried first and can be undone by DecodeFileName; a result too long for a file name
 * is replaced by a hash, which cannot.
 */
#include "platform/registry/standin/names.h"

#include <algorithm>
#include <cstdio>

#include "platform/core/text.h"

namespace vdm::platform::registry_store {

namespace {

// One file name holds at most this many bytes (NAME_MAX).
constexpr std::size_t kFileNameLimit = 255;
constexpr char kHashMark = '#';

// The marks are escaped wherever they stand, so an escaped name never starts with one and cannot
// pass for a hash or a private entry. Bytes above 0x7F stay as they are.
bool NeedsEscape(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || byte == '%' || byte == '/' || byte == kValuePrefix ||
           byte == kPrivatePrefix || byte == kHashMark;
}

std::string Escape(std::string_view name) {
    if (name == ".") return "%2E";
    if (name == "..") return "%2E%2E";
    std::string encoded;
    encoded.reserve(name.size());
    for (const char character : name) {
        const auto byte = static_cast<unsigned char>(character);
        if (NeedsEscape(byte)) {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            encoded += escape;
        } else {
            encoded.push_back(character);
        }
    }
    return encoded;
}

// 128 bits from two different 64-bit hashes of the folded name: names that differ only in case
// share the file, names that differ otherwise practically never do.
std::string HashedName(std::string_view name) {
    const std::string folded = ToUtf8(FoldName(FromUtf8(name)));
    std::uint64_t fnv = 0xCBF29CE484222325ULL;
    std::uint64_t mix = 0x9E3779B97F4A7C15ULL;
    for (const char character : folded) {
        const auto byte = static_cast<unsigned char>(character);
        fnv = (fnv ^ byte) * 0x100000001B3ULL;
        mix = (mix ^ byte) * 0xFF51AFD7ED558CCDULL;
        // Multiplication carries only upward; the shift brings high bits back down.
        mix ^= mix >> 29;
    }
    char text[40];
    // Zero padding fixes the length at 33 characters, well within the limit.
    std::snprintf(text, sizeof text, "%c%016llx%016llx", kHashMark, static_cast<unsigned long long>(fnv),
                  static_cast<unsigned long long>(mix));
    return text;
}

int HexDigit(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    return -1;
}

}  // namespace

std::u16string FoldName(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& unit : folded) unit = FoldUnit(unit);
    return folded;
}

// "ab" against "ABC" matches over two units, then the shorter comes first: -1.
int CompareNames(std::u16string_view left, std::u16string_view right) {
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t index = 0; index < common; ++index) {
        const char16_t a = FoldUnit(left[index]);
        const char16_t b = FoldUnit(right[index]);
        if (a != b) return a < b ? -1 : 1;
    }
    if (left.size() == right.size()) return 0;
    return left.size() < right.size() ? -1 : 1;
}

// The encoded length decides: 100 slashes become 300 bytes and are hashed.
std::string KeyFileName(std::string_view name) {
    std::string encoded = Escape(name);
    if (encoded.size() <= kFileNameLimit) return encoded;
    return HashedName(name);
}

std::string ValueFileName(std::string_view name) {
    std::string encoded = Escape(name);
    // The prefix takes one byte, so a 255-byte encoding stays plain for a key but is hashed for a
    // value.
    if (encoded.size() + 1 <= kFileNameLimit) return kValuePrefix + encoded;
    return kValuePrefix + HashedName(name);
}

bool IsHashedFileName(std::string_view fileName) { return !fileName.empty() && fileName.front() == kHashMark; }

// An empty file name decodes to an empty name, which is how a bare "=" file gives back the value
// named "".
std::optional<std::string> DecodeFileName(std::string_view fileName) {
    if (IsHashedFileName(fileName) || (!fileName.empty() && fileName.front() == kPrivatePrefix)) return std::nullopt;
    if (fileName == "." || fileName == "..") return std::nullopt;
    std::string name;
    name.reserve(fileName.size());
    for (std::size_t index = 0; index < fileName.size(); ++index) {
        if (fileName[index] != '%') {
            name.push_back(fileName[index]);
            continue;
        }
        // Both digits must be there: "a%2" fails with 1 + 2 >= 3, while "a%2F" passes and gives 2
        // * 16 + 15 = 47, the slash.
        if (index + 2 >= fileName.size()) return std::nullopt;
        const int high = HexDigit(fileName[index + 1]);
        const int low = HexDigit(fileName[index + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        name.push_back(static_cast<char>(high * 16 + low));
        // Lands on the second digit; the loop's own step moves past it.
        index += 2;
    }
    return name;
}

}  // namespace vdm::platform::registry_store
