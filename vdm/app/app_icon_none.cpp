// Builds without a desktop window (Windows for now) draw no icon of their own.
#include "vdm/app/app_icon.h"

namespace vdm::app {

void SetDefaultWindowIcons() {}

std::expected<void, std::string> WriteIconPng(const std::filesystem::path&, int) {
    return std::unexpected(std::string("this build draws no icon"));
}

}  // namespace vdm::app
