/*
 * Makes the folder first, then points VDM_SYSROOT at it; if that throws, the folder member still
 * cleans up.
 */
#include "tests/support/temporary_system_root.h"

#include <stdexcept>

namespace vdm::test {

TemporarySystemRoot::TemporarySystemRoot(std::string_view prefix) : folder_(prefix) {
    if (!environment_.Set("VDM_SYSROOT", folder_.Path().string())) {
        throw std::runtime_error("cannot set VDM_SYSROOT");
    }
}

}  // namespace vdm::test
