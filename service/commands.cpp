/*
 * Holds one process-wide flag, initially true, that callers change through the reference.
 */
#include "service/commands.h"

namespace vdm::service {

bool& PromptForReboot() noexcept {
    static bool prompt = true;
    return prompt;
}

}  // namespace vdm::service
