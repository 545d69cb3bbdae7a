// The page at "/": one self-contained HTML file (its CSS and script inline), built into the library
// from web/page/index.html.
#pragma once

#include <string_view>

namespace vdm::refengine {

std::string_view EnginePage() noexcept;

}  // namespace vdm::refengine
