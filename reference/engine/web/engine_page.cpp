#include "reference/engine/web/engine_page.h"

namespace vdm::refengine {

std::string_view EnginePage() noexcept {
    // engine_page.inc is generated from web/page/index.html at build time: one raw string literal.
    static constexpr std::string_view kPage =
#include "engine_page.inc"
        ;
    return kPage;
}

}  // namespace vdm::refengine
