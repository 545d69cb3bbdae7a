/*
 * Stores the host's text settings and its tracing context behind one mutex, so they can be set and
 * read from different threads.
 */
#include "reference/engine/parameters.h"

namespace vdm::refengine {

void Parameters::Set(const std::string& key, const std::string& value) {
    const std::lock_guard lock(mutex_);
    values_[key] = value;
}

// Nothing returned means the key was not set, which differs from an empty text. The result is a
// copy, so a later Set can not change it.
std::optional<std::string> Parameters::Get(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void Parameters::SetTracing(const TracingContext& tracing) {
    const std::lock_guard lock(mutex_);
    tracing_ = tracing;
}

TracingContext Parameters::Tracing() const {
    const std::lock_guard lock(mutex_);
    return tracing_;
}

}  // namespace vdm::refengine
