/*
 * Loads one catalogue entry's processing library, resolves its functions into a table by the
 * entry's prefix, and forwards calls through that table. Only Load fills in a Process; the
 * forwarding methods index the table by ProcessFunction and call the stored address as it is, so
 * they need a successful Load and a library that is still open.
 */
#include "process/procloader/process.h"

#include "process/dynlib/find_library.h"
#include "process/procloader/function_binding.h"
#include "service/contracts/engine_api.h"

namespace vdm::procloader {

namespace {

// Expanded from the same macro list as ProcessFunction, so row i describes the function stored at
// index i.
constexpr BindingEntry kProcessBinding[] = {
#define VDM_PROCESS_BINDING_ENTRY(group, set, name) {#group, set, #name},
    VDM_PROCESS_FUNCTIONS(VDM_PROCESS_BINDING_ENTRY)
#undef VDM_PROCESS_BINDING_ENTRY
};
static_assert(std::size(kProcessBinding) == kProcessFunctionCount);

}  // namespace

std::string Process::GetVersion() const {
    const char* version = Get<TolvixFn_GetVersion>(ProcessFunction::GetVersion)();
    return version != nullptr ? std::string(version) : std::string();
}

void Process::SetLogSeverity(std::int32_t severity) const {
    Get<TolvixFn_SetLogSeverity>(ProcessFunction::SetLogSeverity)(severity);
}

void Process::RegisterLogger(LogFunction logger) const {
    // The shared logger is in place before the library receives the callback that serves it.
    SetProcessLogger(std::move(logger));
    Get<TolvixFn_SetLoggerCallback>(ProcessFunction::SetLoggerCallback)(&EngineLogCallback);
}

std::expected<Process, dynlib::Error> Load(const Config& entry, const dynlib::SearchFolders& folders) {
    auto library = dynlib::FindAndLoadLibrary(LibraryFile(entry.Library), folders);
    if (!library) return std::unexpected(std::move(library).error());
    Process process;
    process.name_ = entry.Name;
    process.libraryText_ = entry.Library;
    process.prefix_ = entry.Prefix;
    process.library_ = std::move(*library);
    auto bound = BindFunctions(process.library_, process.prefix_, kProcessBinding, process.functions_);
    if (!bound) {
        process.Close();
        return std::unexpected(std::move(bound).error());
    }
    process.incomplete_ = bound->incomplete;
    process.firstMissing_ = std::move(bound->firstMissing);
    return process;
}

}  // namespace vdm::procloader
