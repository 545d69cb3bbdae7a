/*
 * Notes each variable's value before its first change and puts those values back from the
 * destructor.
 */
#include "tests/support/environment_scope.h"

#include "platform/core/environment.h"

namespace vdm::test {

namespace {

bool Apply(const std::string& name, const std::optional<std::string>& value) {
    return value ? platform::SetEnv(name, *value) : platform::UnsetEnv(name);
}

}  // namespace

EnvironmentScope::~EnvironmentScope() {
    for (const auto& [name, value] : saved_) Apply(name, value);
}

bool EnvironmentScope::Set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change is recorded: setting a variable to 1 and then 2 still restores what
    // preceded 1.
    if (!saved_.contains(name)) saved_[name] = platform::GetEnv(name);
    return Apply(name, value);
}

}  // namespace vdm::test
