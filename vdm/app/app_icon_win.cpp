// The manager's icon on Windows: the shape rasterised here (4 x 4 samples a pixel) into a 32-bit
// icon with its own alpha.
#include "vdm/app/app_icon.h"
#include "vdm/app/app_icon_win.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "vdm/app/app_icon_shape.h"

namespace vdm::app {

namespace {

using namespace icon_shape;

// Serves both as the colour of one point and as the running total over a pixel's points.
struct Sample {
    double r = 0, g = 0, b = 0, a = 0;  // premultiplied sums
};

// Distance-like test for the rounded square: how far (x, y) lies inside its outline, in units;
// negative outside.
double InsideRoundedSquare(double x, double y) {
    const double half = kSquareSide / 2;
    const double cx = kSquareOrigin + half;
    const double cy = kSquareOrigin + half;
    // How far the point lies beyond the inner square on which the corner arcs are centred, per
    // axis; that square reaches 7.5 - 3 = 4.5 units from the centre (8, 8).
    const double qx = std::abs(x - cx) - (half - kCornerRadius);
    const double qy = std::abs(y - cy) - (half - kCornerRadius);
    // The first term is the distance to the arc's centre in a corner, the second the negative
    // depth inside. At (8, 8) both q are -4.5, which returns 7.5; at (0.5, 8) qx is 3, which
    // returns 0, on the outline.
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0);
    return kCornerRadius - outside;
}

// The shape's colour at a point of the grid, or nothing (a = 0).
Sample ColourAt(double x, double y) {
    // Bars come first because they cover the fill. The ranges are half-open: the first bar takes x
    // from 3.5 up to but not including 6, and y from 8 to 13.
    for (const Bar& bar : kBars) {
        if (x >= bar.x && x < bar.x + kBarWidth && y >= kBarBase - bar.height && y < kBarBase)
            return {bar.colour.r, bar.colour.g, bar.colour.b, 1};
    }
    const double inside = InsideRoundedSquare(x, y);
    // The border straddles the outline by half a unit each way: below -0.5 is transparent, from
    // -0.5 up to 0.5 is border, the rest is fill.
    if (inside < -kBorderWidth / 2) return {};
    if (inside < kBorderWidth / 2) return {kBorder.r, kBorder.g, kBorder.b, 1};
    return {kFill.r, kFill.g, kFill.b, 1};
}

// Top-down BGRA pixels with straight alpha, as a 32-bit icon takes them.
std::vector<std::uint32_t> Pixels(int size) {
    constexpr int kSamples = 4;
    const auto side = static_cast<std::size_t>(size);
    std::vector<std::uint32_t> pixels(side * side);
    // Grid units per pixel, the inverse of a drawing scale: 0.5 at 32 pixels.
    const double unit = kGrid / size;
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            Sample sum;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // Samples sit in the middle of their sub-cells, at 0.125, 0.375, 0.625 and
                    // 0.875 of the pixel.
                    const Sample s = ColourAt((column + (sx + 0.5) / kSamples) * unit, (row + (sy + 0.5) / kSamples) * unit);
                    sum.r += s.r * s.a;
                    sum.g += s.g * s.a;
                    sum.b += s.b * s.a;
                    sum.a += s.a;
                }
            }
            std::uint32_t pixel = 0;
            if (sum.a > 0) {
                const auto channel = [&](double value) {
                    // Dividing by the covered samples, not by all 16, keeps an edge pixel's colour
                    // at full strength; only its alpha fades.
                    return static_cast<std::uint32_t>(std::lround(std::clamp(value / sum.a, 0.0, 1.0) * 255));
                };
                // With 8 of 16 samples covered this is 127.5, rounded to 128.
                const auto alpha = static_cast<std::uint32_t>(std::lround(sum.a / (kSamples * kSamples) * 255));
                // The channel positions must match the masks in NewAppIconHandle.
                pixel = alpha << 24 | channel(sum.r) << 16 | channel(sum.g) << 8 | channel(sum.b);
            }
            pixels[static_cast<std::size_t>(row) * side + static_cast<std::size_t>(column)] = pixel;
        }
    }
    return pixels;
}

BOOL CALLBACK SetIcons(HWND window, LPARAM) {
    // GetSystemMetrics gives 0 on failure, hence the fallback sizes 32 and 16 below.
    const int big = GetSystemMetrics(SM_CXICON);
    const int small = GetSystemMetrics(SM_CXSMICON);
    // The window keeps them for its life: the few bytes are not given back.
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(NewAppIconHandle(big > 0 ? big : 32)));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(NewAppIconHandle(small > 0 ? small : 16)));
    // FALSE would end the enumeration after this window.
    return TRUE;
}

}  // namespace

// When the colour bitmap or the icon cannot be made, the system's stock application icon is
// returned instead of null.
HICON NewAppIconHandle(int size) {
    const std::vector<std::uint32_t> pixels = Pixels(size);
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = size;
    // Pixels puts the top row first; a positive height would turn the icon upside down.
    header.bV5Height = -size;  // top-down
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00ff0000;
    header.bV5GreenMask = 0x0000ff00;
    header.bV5BlueMask = 0x000000ff;
    header.bV5AlphaMask = 0xff000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (colour == nullptr) return LoadIconW(nullptr, IDI_APPLICATION);
    // Rows of 32-bit pixels need no padding, so the vector fits the bitmap as one block.
    std::copy(pixels.begin(), pixels.end(), static_cast<std::uint32_t*>(bits));
    // An icon needs a mask bitmap even though the alpha channel gives it its shape.
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not it
    // succeeded.
    DeleteObject(colour);
    DeleteObject(mask);
    return icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

void SetDefaultWindowIcons() { EnumThreadWindows(GetCurrentThreadId(), &SetIcons, 0); }

std::expected<void, std::string> WriteIconPng(const std::filesystem::path&, int) {
    return std::unexpected(std::string("the Windows tray takes its icon as a handle, not a file"));
}

}  // namespace vdm::app
