/*
 * Fixed answers: the lookup finds nobody, and the ownership change reports success without
 * touching the path.
 */
#include "platform/core/invoking_user.h"

namespace vdm::platform {

std::optional<InvokingUser> ElevatedInvokingUser() { return std::nullopt; }

SystemError GiveToUser(const InvokingUser&, const std::filesystem::path&) { return kErrorSuccess; }

}  // namespace vdm::platform
