#include "tests/support/stored_value_file.h"

#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/core/system_root.h"
#include "platform/registry/standin/names.h"
#include "tests/support/file_text.h"

namespace vdm::test {

namespace {

void PutU32(std::vector<std::byte>& out, std::uint32_t value) {
    // Lowest byte first whatever the host's byte order: 0x0102 is stored as 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
}

}  // namespace

std::filesystem::path StoredValueFile(platform::RegistryHive hive, std::string_view keyPath,
                                      std::string_view valueName) {
    std::filesystem::path folder = hive == platform::RegistryHive::localMachine
                                       ? platform::CommonAppDataFolder() / "vdm" / "registry" / "HKLM"
                                       : platform::UserConfigFolder() / "vdm" / "registry" / "HKCU";
    std::size_t start = 0;
    while (start < keyPath.size()) {
        // The last component has no backslash after it, so npos is cut to the path's size. For
        // "A\B", start 0 and end 1 give "A", start 2 and end 3 give "B", and start 4 ends the
        // loop.
        const std::size_t end = std::min(keyPath.find('\\', start), keyPath.size());
        // Empty components, from a doubled or leading backslash, add no folder.
        if (end > start) folder /= platform::registry_store::KeyFileName(keyPath.substr(start, end - start));
        start = end + 1;
    }
    return folder / platform::registry_store::ValueFileName(valueName);
}

std::vector<std::byte> ValueFileBytes(const std::filesystem::path& file) {
    if (!std::filesystem::is_regular_file(file)) throw std::runtime_error("cannot read " + file.string());
    const std::string text = FileText(file);
    const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
    return std::vector<std::byte>(bytes, bytes + text.size());
}

void SetValueFileBytes(const std::filesystem::path& file, std::span<const std::byte> bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out a failed open or write, which the stream's destructor would
    // swallow.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

void FlipLastBit(const std::filesystem::path& file) {
    std::vector<std::byte> bytes = ValueFileBytes(file);
    // back() on an empty vector is undefined, so an empty file is refused first.
    if (bytes.empty()) throw std::runtime_error("nothing to damage in " + file.string());
    bytes.back() ^= std::byte{1};
    SetValueFileBytes(file, bytes);
}

std::vector<std::byte> OldFormatValueFile(std::string_view name, std::uint32_t type, std::span<const std::byte> data) {
    std::vector<std::byte> bytes;
    for (const char character : std::string_view("VDMV")) bytes.push_back(static_cast<std::byte>(character));
    PutU32(bytes, type);
    // The length counts bytes, and no terminator follows the name.
    PutU32(bytes, static_cast<std::uint32_t>(name.size()));
    for (const char character : name) bytes.push_back(static_cast<std::byte>(character));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

}  // namespace vdm::test
