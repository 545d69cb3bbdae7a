// A system root of the process's own. On Linux everything of the system hangs off VDM_SYSROOT (the
// registry stand-in, the driver store, the service control stand-in, the installation's files):
// a fresh root starts empty and nothing the test does touches the machine.
#pragma once

#include <filesystem>
#include <string_view>

#include "tests/support/environment_scope.h"
#include "tests/support/temporary_folder.h"

namespace vdm::test {

// While the object lives VDM_SYSROOT names a fresh temporary folder (mode 0755: other users reach
// into it), which child processes inherit; at its end the variable is as it was and the folder is
// gone. Throws std::runtime_error when the variable cannot be set.
class TemporarySystemRoot {
public:
    explicit TemporarySystemRoot(std::string_view prefix = "vdm-root");

    const std::filesystem::path& Path() const noexcept { return folder_.Path(); }

private:
    TemporaryFolder folder_;
    EnvironmentScope environment_;  // ends first: the variable is back before the folder goes
};

}  // namespace vdm::test
