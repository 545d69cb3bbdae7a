/*
 * Looks up each table entry in the library and writes its address to the slot of the same index,
 * so table order fixes slot order.
 */
#include "process/procloader/function_binding.h"

#include <string>

namespace vdm::procloader {

std::expected<BindingOutcome, dynlib::Error> BindFunctions(const dynlib::Library& library, std::string_view prefix,
                                                           std::span<const BindingEntry> table,
                                                           std::span<platform::SymbolAddress> slots) {
    BindingOutcome outcome;
    // The optional set that has met its first missing function.
    std::string_view endedGroup;
    // No optional entry has set 0, so nothing is skipped before a first miss.
    int endedSet = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const BindingEntry& entry = table[i];
        slots[i] = nullptr;
        const bool optional = entry.set != 0;
        // If B is missing in a set of A, B and C, A stays bound and C is left null even when the
        // library exports it. Only the latest ended set is remembered, so the entries of one set
        // must stand together in the table.
        if (optional && entry.group == endedGroup && entry.set == endedSet) continue;
        std::string name(prefix);
        name += entry.baseName;
        auto address = library.GetSymbol(name);
        if (address) {
            slots[i] = *address;
            continue;
        }
        if (!optional) {
            return std::unexpected(dynlib::Error::Wrapped(dynlib::ErrorKind::kMissingFunction, address.error().Text()));
        }
        endedGroup = entry.group;
        endedSet = entry.set;
        // Later sets are still tried, but only the first miss of the whole table is reported.
        if (!outcome.incomplete) {
            outcome.incomplete = true;
            outcome.firstMissing = address.error();
        }
    }
    return outcome;
}

}  // namespace vdm::procloader
