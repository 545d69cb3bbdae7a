/*
 * Loads a plugin library, binds its functions by table and calls them through typed pointers.
 * LoadPlugin fills the slots, and the getters pick theirs by PluginFunction value. Text getters
 * rely on their function being required, while value getters check the slot first and return an
 * error for an unbound one.
 */
#include "process/procloader/plugin.h"

#include "process/dynlib/find_library.h"
#include "process/procloader/function_binding.h"

namespace vdm::procloader {

namespace {

// GetVersion and GetName required (set 0), the rest one optional set.
constexpr BindingEntry kPluginBinding[] = {
#define VDM_PLUGIN_BINDING_ENTRY(required, name, ret, params) {"plugin", (required) ? 0 : 1, #name},
    TOLVIX_PLUGIN_FUNCTIONS(VDM_PLUGIN_BINDING_ENTRY)
#undef VDM_PLUGIN_BINDING_ENTRY
};
// The table and the enumeration expand from the same macro list, so entry i belongs to the
// PluginFunction with value i. An entry added to only one of them would shift the slots; a
// differing count fails here.
static_assert(std::size(kPluginBinding) == kPluginFunctionCount);

using TextFunction = const char*(TOLVIX_CALL*)(void);
using ValueFunction = std::uint32_t(TOLVIX_CALL*)(void);

}  // namespace

// There is no null check on the slot: use this only for functions of set 0, on a plugin that
// LoadPlugin returned. A new optional text function would need a check like the one in Value.
std::string Plugin::Text(PluginFunction function) const {
    const auto call = reinterpret_cast<TextFunction>(functions_[static_cast<std::size_t>(function)]);
    const char* text = call();
    return text != nullptr ? std::string(text) : std::string();
}

std::expected<std::uint32_t, dynlib::Error> Plugin::Value(PluginFunction function) const {
    // The slots hold untyped addresses, so this cast must match the function's real signature and
    // calling convention; the compiler cannot check it.
    const auto call = reinterpret_cast<ValueFunction>(functions_[static_cast<std::size_t>(function)]);
    // If the library does not export GetFlags, its slot is null and GetFlags returns this error.
    if (call == nullptr) return std::unexpected(dynlib::Error(dynlib::ErrorKind::kMissingFunction));
    return call();
}

std::string Plugin::GetName() const { return Text(PluginFunction::GetName); }
std::string Plugin::GetVersion() const { return Text(PluginFunction::GetVersion); }
std::expected<std::uint32_t, dynlib::Error> Plugin::GetFlags() const { return Value(PluginFunction::GetFlags); }
std::expected<std::uint32_t, dynlib::Error> Plugin::GetChannelCount() const {
    return Value(PluginFunction::GetChannelCount);
}
std::expected<std::uint32_t, dynlib::Error> Plugin::GetAudioInputCount() const {
    return Value(PluginFunction::GetAudioInputCount);
}
std::expected<std::uint32_t, dynlib::Error> Plugin::GetAudioOutputCount() const {
    return Value(PluginFunction::GetAudioOutputCount);
}
std::expected<std::uint32_t, dynlib::Error> Plugin::GetSampleRate() const {
    return Value(PluginFunction::GetSampleRate);
}
std::expected<std::uint32_t, dynlib::Error> Plugin::GetInsertPosition() const {
    return Value(PluginFunction::GetInsertPosition);
}

std::expected<Plugin, dynlib::Error> LoadPlugin(const PluginConfig& entry, const dynlib::SearchFolders& folders) {
    auto library = dynlib::FindAndLoadLibrary(LibraryFile(entry.Library), folders);
    // The search error is passed on unchanged, so the caller can still tell a library that was not
    // found from one that did not load.
    if (!library) return std::unexpected(std::move(library).error());
    Plugin plugin;
    plugin.catalogueName_ = entry.Name;
    plugin.libraryText_ = entry.Library;
    plugin.library_ = std::move(*library);
    // Binding needs the module already in place, hence the move before it. The slot array has the
    // table's length, as BindFunctions indexes both with one counter.
    auto bound = BindFunctions(plugin.library_, TOLVIX_PLUGIN_PREFIX, kPluginBinding, plugin.functions_);
    if (!bound) {
        plugin.Close();
        return std::unexpected(std::move(bound).error());
    }
    // A gap in the optional set is not a failure: the plugin is returned usable, with the first
    // missing function noted for IsIncomplete and FirstMissing.
    plugin.incomplete_ = bound->incomplete;
    plugin.firstMissing_ = std::move(bound->firstMissing);
    return plugin;
}

}  // namespace vdm::procloader
