// The manager's icon as shapes on a 16-unit grid, drawn by each target's own graphics (cairo on
// Linux, a small rasteriser on Windows): a dark rounded square with a light border holding three
// level bars of rising height.
#pragma once

#include <array>

namespace vdm::app::icon_shape {

struct Colour {
    double r, g, b;
};

inline constexpr double kGrid = 16;

// The rounded square: its corner, side and corner radius; filled, then its outline stroked.
inline constexpr double kSquareOrigin = 0.5;
inline constexpr double kSquareSide = 15;
inline constexpr double kCornerRadius = 3;
inline constexpr double kBorderWidth = 1;
inline constexpr Colour kFill{0.12, 0.16, 0.22};
inline constexpr Colour kBorder{0.35, 0.62, 0.86};

// The bars stand on the line y = kBarBase: green, green-yellow, amber.
struct Bar {
    double x, height;
    Colour colour;
};
inline constexpr double kBarBase = 13;
inline constexpr double kBarWidth = 2.5;
inline constexpr std::array kBars{Bar{3.5, 5, {0.30, 0.80, 0.40}}, Bar{7, 8, {0.62, 0.85, 0.25}},
                                  Bar{10.5, 10.5, {0.98, 0.70, 0.15}}};

// The icon sizes a window gets.
inline constexpr std::array kSizes{16, 24, 32, 48, 64, 128, 256};

}  // namespace vdm::app::icon_shape
