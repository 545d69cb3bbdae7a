// UTF-8 texts ↔ file system paths, the same on every target (a plain std::string would be read in
// the Windows code page).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vdm::refengine {

inline std::filesystem::path PathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string PathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace vdm::refengine
