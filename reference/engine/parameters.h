// The parameters handle: a small key/value store the host fills before creating an instance, plus
// the host's tracing context for the instance.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "service/contracts/engine_api.h"

namespace vdm::refengine {

struct TracingContext {
    const void* provider = nullptr;
    TolvixActivityId loopActivity{};
};

class Parameters {
public:
    void Set(const std::string& key, const std::string& value);
    std::optional<std::string> Get(const std::string& key) const;

    void SetTracing(const TracingContext& tracing);
    TracingContext Tracing() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
    TracingContext tracing_;
};

}  // namespace vdm::refengine
