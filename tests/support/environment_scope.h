// Environment variables changed for a while, for tests that steer a program through them.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace vdm::test {

// Every variable changed through the object gets back, when the object ends, the value it had
// before its first change, or is removed again when it had none.
class EnvironmentScope {
public:
    EnvironmentScope() = default;
    ~EnvironmentScope();
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

    // Sets `name` to `value`, or removes it when `value` is nothing; false when the environment
    // refuses the change.
    [[nodiscard]] bool Set(const std::string& name, const std::optional<std::string>& value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vdm::test
