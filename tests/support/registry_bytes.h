// Registry value data built and read byte by byte, independently of the platform's own helpers,
// so that tests can store exact layouts (odd lengths, missing nulls) and check what code stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vdm::test {

// A text as REG_SZ stores it: UTF-16LE, with the terminating null unless told otherwise. Odd
// layouts (a list missing its closing null) are built with their nulls written into the text.
std::vector<std::byte> Utf16Bytes(std::u16string_view text, bool terminated = true);
// The same from UTF-8.
std::vector<std::byte> Utf16Bytes(std::string_view utf8, bool terminated = true);
// A list as REG_MULTI_SZ stores it: each text from UTF-8 with its null, then the closing null.
std::vector<std::byte> MultiUtf16Bytes(const std::vector<std::string>& utf8Texts);
std::vector<std::byte> RawBytes(std::string_view raw);
// Little-endian numbers (REG_DWORD, REG_QWORD).
std::vector<std::byte> DwordBytes(std::uint32_t value);
std::vector<std::byte> QwordBytes(std::uint64_t value);

// UTF-16LE bytes read back as text, nulls included; an odd last byte is left out.
std::u16string Utf16Text(std::span<const std::byte> bytes);

}  // namespace vdm::test
