/*
 * Wraps the platform's loading and symbol lookup, turning system texts into Error values, and
 * converts between UTF-8 text and paths by way of char8_t strings.
 */
#include "process/dynlib/library.h"

namespace vdm::dynlib {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::expected<void, Error> Library::Load(const std::string& utf8Path) {
    path_ = utf8Path;
    // Cleared before the attempt, so a failed load does not leave an earlier module in use. The
    // path is kept even on failure.
    module_ = platform::LibraryHandle();
    auto loaded = platform::LoadDynamicLibrary(PathFromUtf8(utf8Path));
    if (!loaded) return std::unexpected(Error::WithSystemText(ErrorKind::kLoadFailed, utf8Path, loaded.error()));
    module_ = *loaded;
    return {};
}

std::expected<platform::SymbolAddress, Error> Library::GetSymbol(const std::string& name) const {
    auto address = platform::FindLibrarySymbol(module_, name.c_str());
    if (!address) return std::unexpected(Error::WithSystemText(ErrorKind::kSymbolNotFound, name, address.error()));
    // BindFunctions marks an unbound slot with null, so a null address must not be passed on as a
    // success.
    if (*address == nullptr) return std::unexpected(Error::Wrapped(ErrorKind::kSymbolNotFound, name));
    return *address;
}

}  // namespace vdm::dynlib
