// The pages' templates and static files, built into the program (see web/CMakeLists.txt).
#pragma once

#include <span>

#include "tools/ginutils/static_files.h"

namespace vdm::web {

// Every file under web/templates and web/static, by its path inside the folder ("templates/...",
// "static/..."), and the third-party files from web/node_modules under "static/lib/...", in path
// order. Fixed for the life of the program.
std::span<const ginutils::EmbeddedFile> BuiltInFiles() noexcept;

}  // namespace vdm::web
