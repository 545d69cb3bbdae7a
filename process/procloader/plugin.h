// A plugin library of the catalogue, loaded and bound.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/core/dynamic_library.h"
#include "process/dynlib/error.h"
#include "process/dynlib/library.h"
#include "process/dynlib/search_folders.h"
#include "process/procloader/catalogue.h"
#include "service/contracts/plugin_api.h"

namespace vdm::procloader {

enum class PluginFunction : std::size_t {
#define VDM_PLUGIN_FUNCTION_ENUM(required, name, ret, params) name,
    TOLVIX_PLUGIN_FUNCTIONS(VDM_PLUGIN_FUNCTION_ENUM)
#undef VDM_PLUGIN_FUNCTION_ENUM
};
#define VDM_PLUGIN_FUNCTION_COUNT(required, name, ret, params) +1
inline constexpr std::size_t kPluginFunctionCount = 0 TOLVIX_PLUGIN_FUNCTIONS(VDM_PLUGIN_FUNCTION_COUNT);
#undef VDM_PLUGIN_FUNCTION_COUNT

// Loaded on one thread at start-up, then only read.
class Plugin {
public:
    // The catalogue's Name (the key), its Library text and the file actually loaded.
    const std::string& GetCatalogueName() const noexcept { return catalogueName_; }
    const std::string& GetLibraryText() const noexcept { return libraryText_; }
    const std::string& GetPath() const noexcept { return library_.GetPath(); }

    // The texts the library gives (copied; empty when it gives none).
    std::string GetName() const;
    std::string GetVersion() const;
    // The library's value, or the bare "missing function in dynamic library" when the function
    // was not bound: an unbound function is never called.
    std::expected<std::uint32_t, dynlib::Error> GetFlags() const;
    std::expected<std::uint32_t, dynlib::Error> GetChannelCount() const;
    std::expected<std::uint32_t, dynlib::Error> GetAudioInputCount() const;
    std::expected<std::uint32_t, dynlib::Error> GetAudioOutputCount() const;
    std::expected<std::uint32_t, dynlib::Error> GetSampleRate() const;
    std::expected<std::uint32_t, dynlib::Error> GetInsertPosition() const;
    void Close() noexcept { library_.Close(); }

    bool IsIncomplete() const noexcept { return incomplete_; }
    const std::optional<dynlib::Error>& FirstMissing() const noexcept { return firstMissing_; }
    bool IsBound(PluginFunction function) const noexcept {
        return functions_[static_cast<std::size_t>(function)] != nullptr;
    }

private:
    friend std::expected<Plugin, dynlib::Error> LoadPlugin(const PluginConfig& entry,
                                                           const dynlib::SearchFolders& folders);

    std::expected<std::uint32_t, dynlib::Error> Value(PluginFunction function) const;
    std::string Text(PluginFunction function) const;

    std::string catalogueName_;
    std::string libraryText_;
    dynlib::Library library_;
    bool incomplete_ = false;
    std::optional<dynlib::Error> firstMissing_;
    std::array<platform::SymbolAddress, kPluginFunctionCount> functions_{};
};

// Finds the entry's library file and binds the plugin functions ("TOLVIX_Plugin_" + base name):
// GetVersion and GetName required, then the optional set. A missing required function closes the
// library and fails with "missing function in dynamic library" wrapped with its symbol error.
std::expected<Plugin, dynlib::Error> LoadPlugin(const PluginConfig& entry, const dynlib::SearchFolders& folders);

}  // namespace vdm::procloader
