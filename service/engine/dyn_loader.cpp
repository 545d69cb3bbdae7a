#include "service/engine/dyn_loader.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/core/process.h"

namespace tolvix::helper {

namespace {

namespace fs = std::filesystem;
using vdm::platform::LibraryHandle;

// UTF-8 text as a path on both targets (a plain std::string would be read in the ANSI code page
// on Windows).
fs::path PathFromUtf8(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8FromPath(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::optional<LibraryHandle> TryLoad(const fs::path& path) {
    const auto loaded = vdm::platform::LoadDynamicLibrary(path);
    if (!loaded) return std::nullopt;
    return *loaded;
}

// The library file, searched for in a fixed order: the given path when it has a folder part; the
// executable's folder; the current folder.
std::optional<LibraryHandle> LoadLibraryFile(const fs::path& file) {
    if (file.has_parent_path()) {
        if (auto module = TryLoad(file)) return module;
    }
    const fs::path name = file.filename();
    if (const fs::path executable = vdm::platform::ExecutablePath(); !executable.empty()) {
        if (auto module = TryLoad(executable.parent_path() / name)) return module;
    }
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (!error) {
        // operator/ keeps a rooted or absolute name unchanged.
        if (auto module = TryLoad(current / name)) return module;
    }
    return std::nullopt;
}

// The prefixes of libraries that do not export their process information, by file name stem.
std::optional<std::string_view> PrefixByStem(std::string_view stem) {
#define TOLVIX_MATCH_STEM(stemText, prefixText) \
    if (stem == std::string_view(stemText)) return std::string_view(prefixText);
    TOLVIX_PREFIX_BY_STEM(TOLVIX_MATCH_STEM)
#undef TOLVIX_MATCH_STEM
    return std::nullopt;
}

// Binds the functions in table order. Within a required group the first missing function fails
// the binding; within an optional group it ends the group, the functions before it staying bound.
class GroupBinder {
public:
    GroupBinder(LibraryHandle module, const std::string& prefix) : module_(module), prefix_(prefix) {}

    template <class Function>
    void Bind(std::string_view group, bool required, const char* baseName, Function& slot) {
        if (group != group_) {
            group_ = group;
            groupEnded_ = false;
        }
        if (!outcome_ || groupEnded_) return;
        const std::string name = prefix_ + baseName;
        const vdm::platform::SymbolAddress address = vdm::platform::LibrarySymbol(module_, name.c_str());
        if (address == nullptr) {
            if (required) {
                outcome_ = std::unexpected(std::string("Missing function in library"));
            } else {
                groupEnded_ = true;
            }
            return;
        }
        slot = reinterpret_cast<Function>(address);
    }

    // The reason a binding failed stays internal: Load reports only true or false.
    bool Succeeded() const { return outcome_.has_value(); }

private:
    LibraryHandle module_;
    const std::string& prefix_;
    std::string_view group_;
    bool groupEnded_ = false;
    std::expected<void, std::string> outcome_;
};

}  // namespace

CDynLoader::~CDynLoader() { module_ = LibraryHandle(); }

bool CDynLoader::Load(const std::string& file) {
    const fs::path path = PathFromUtf8(file);
    const std::optional<LibraryHandle> module = LoadLibraryFile(path);
    if (!module) return false;
    module_ = *module;
    if (!FindPrefix(Utf8FromPath(path.filename()))) return false;
    if (!BindFunctions()) return false;
    loaded_ = true;
    return true;
}

bool CDynLoader::FindPrefix(const std::string& fileName) {
    const auto processInfo = reinterpret_cast<TolvixFn_GetProcessInfo>(
        vdm::platform::LibrarySymbol(module_, TOLVIX_PROCESS_INFO_EXPORT));
    if (processInfo != nullptr) {
        const TolvixProcessInfo* info = processInfo();
        if (info == nullptr || info->functionPrefix == nullptr) return false;
        prefix_ = info->functionPrefix;
        return true;
    }
    // The file name without its last extension, compared exactly.
    const fs::path name = PathFromUtf8(fileName);
    const std::optional<std::string_view> prefix = PrefixByStem(Utf8FromPath(name.stem()));
    if (!prefix) return false;
    prefix_ = *prefix;
    return true;
}

bool CDynLoader::BindFunctions() {
    GroupBinder binder(module_, prefix_);
#define TOLVIX_BIND(group, name, ret, params) \
    binder.Bind(#group, TOLVIX_GROUP_REQUIRED_##group != 0, #name, name##_);
    TOLVIX_ENGINE_FUNCTIONS(TOLVIX_BIND)
#undef TOLVIX_BIND
    return binder.Succeeded();
}

}  // namespace tolvix::helper
