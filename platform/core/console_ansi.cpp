#include "platform/core/console.h"

namespace vdm::platform {

namespace {

// The attribute nibble has blue in bit 0 and red in bit 2; the ANSI colour index has them the
// other way round (red 1, green 2, blue 4).
int AnsiColourIndex(unsigned nibble) {
    return ((nibble & 0x1U) != 0 ? 4 : 0) | ((nibble & 0x2U) != 0 ? 2 : 0) | ((nibble & 0x4U) != 0 ? 1 : 0);
}

bool Intense(unsigned nibble) { return (nibble & 0x8U) != 0; }

}  // namespace

std::string AnsiSequence(TextAttribute attribute) {
    const unsigned foreground = attribute & 0x0FU;
    const unsigned background = (attribute >> 4U) & 0x0FU;

    std::string sequence = "\x1b[";
    sequence += std::to_string((Intense(foreground) ? 90 : 30) + AnsiColourIndex(foreground));
    if (background != 0) {
        sequence += ';';
        sequence += std::to_string((Intense(background) ? 100 : 40) + AnsiColourIndex(background));
    }
    sequence += 'm';
    return sequence;
}

}  // namespace vdm::platform
