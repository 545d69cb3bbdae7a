// Binding a library's functions by table: required functions and optional sets.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "platform/core/dynamic_library.h"
#include "process/dynlib/error.h"
#include "process/dynlib/library.h"

namespace vdm::procloader {

// One function of a binding table. Within a group, set 0 holds the required functions and 1, 2, ...
// the optional sets; an optional set is bound in order until its first missing function.
struct BindingEntry {
    std::string_view group;
    int set;
    std::string_view baseName;
};

struct BindingOutcome {
    // An optional set stopped short; firstMissing is that function's symbol error.
    bool incomplete = false;
    std::optional<dynlib::Error> firstMissing;
};

// Binds `table` in order into `slots` (same length, left null for what is not bound), each name
// being `prefix` followed by the base name. A missing required function fails with "missing
// function in dynamic library" wrapped with its symbol error.
std::expected<BindingOutcome, dynlib::Error> BindFunctions(const dynlib::Library& library, std::string_view prefix,
                                                           std::span<const BindingEntry> table,
                                                           std::span<platform::SymbolAddress> slots);

}  // namespace vdm::procloader
