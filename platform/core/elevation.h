// Whether the process runs with administrator rights: effective user id 0, or an elevated token.
#pragma once

namespace vdm::platform {

// false also when the system cannot tell.
bool IsElevated() noexcept;

}  // namespace vdm::platform
