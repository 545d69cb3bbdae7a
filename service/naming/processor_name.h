// The engine's processor-name request.
#pragma once

#include <string>
#include <string_view>

namespace vdm::service {

// {"set":{"processorname":"<escaped name>"}} with the blanks the engine has always been sent.
std::string BuildProcessorNameRequest(std::string_view name);

}  // namespace vdm::service
