// Builds without a desktop window (Windows for now) have no tray item of this kind.
#include "vdm/app/tray.h"

namespace vdm::app {

std::expected<std::unique_ptr<Tray>, std::string> Tray::Create(const std::string&, const std::filesystem::path&,
                                                               Actions) {
    return std::unexpected(std::string("this build has no tray"));
}

}  // namespace vdm::app
