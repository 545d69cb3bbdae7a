// A processing library of the catalogue, loaded and bound.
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
#include "process/procloader/log_bridge.h"
#include "process/procloader/process_functions.h"

namespace vdm::procloader {

// The bound functions, in binding order.
enum class ProcessFunction : std::size_t {
#define VDM_PROCESS_FUNCTION_ENUM(group, set, name) name,
    VDM_PROCESS_FUNCTIONS(VDM_PROCESS_FUNCTION_ENUM)
#undef VDM_PROCESS_FUNCTION_ENUM
};
#define VDM_PROCESS_FUNCTION_COUNT(group, set, name) +1
inline constexpr std::size_t kProcessFunctionCount = 0 VDM_PROCESS_FUNCTIONS(VDM_PROCESS_FUNCTION_COUNT);
#undef VDM_PROCESS_FUNCTION_COUNT

// Loaded on one thread at start-up, then only read; the calls into the library may come from any
// thread the library accepts them on.
class Process {
public:
    const std::string& GetName() const noexcept { return name_; }
    // The catalogue's Library text, and the file actually loaded.
    const std::string& GetLibraryText() const noexcept { return libraryText_; }
    const std::string& GetPath() const noexcept { return library_.GetPath(); }
    const std::string& GetPrefix() const noexcept { return prefix_; }

    // The library's version text (copied); empty when it gives none.
    std::string GetVersion() const;
    void SetLogSeverity(std::int32_t severity) const;
    // Makes `logger` the logger every process shares, and gives the library EngineLogCallback.
    void RegisterLogger(LogFunction logger) const;
    void Close() noexcept { library_.Close(); }

    // An optional set stopped short of its end; FirstMissing is that function's symbol error.
    bool IsIncomplete() const noexcept { return incomplete_; }
    const std::optional<dynlib::Error>& FirstMissing() const noexcept { return firstMissing_; }
    bool IsBound(ProcessFunction function) const noexcept {
        return functions_[static_cast<std::size_t>(function)] != nullptr;
    }

private:
    friend std::expected<Process, dynlib::Error> Load(const Config& entry, const dynlib::SearchFolders& folders);

    template <class Function>
    Function Get(ProcessFunction function) const noexcept {
        return reinterpret_cast<Function>(functions_[static_cast<std::size_t>(function)]);
    }

    std::string name_;
    std::string libraryText_;
    std::string prefix_;
    dynlib::Library library_;
    bool incomplete_ = false;
    std::optional<dynlib::Error> firstMissing_;
    std::array<platform::SymbolAddress, kProcessFunctionCount> functions_{};
};

// Finds the entry's library file (dynlib::FindAndLoadLibrary), then binds the functions named by
// its prefix. A missing required function closes the library and fails with "missing function in
// dynamic library" wrapped with that function's symbol error.
std::expected<Process, dynlib::Error> Load(const Config& entry, const dynlib::SearchFolders& folders);

}  // namespace vdm::procloader
