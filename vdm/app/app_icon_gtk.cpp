/*
 * Paints the icon with cairo and delivers it either as GTK window icons or as a PNG file. Both
 * public functions go through Draw, which returns a new surface that its caller must destroy. For
 * the windows each surface is copied into a pixbuf for GTK's default icon list; for the file one
 * surface is written out and its cairo status turned into the error text.
 */
#include "vdm/app/app_icon.h"

#include <array>
#include <numbers>

#include <cairo.h>
#include <gtk/gtk.h>

#include "vdm/app/app_icon_shape.h"

namespace vdm::app {

namespace {

// Only lays the path and paints nothing. With y pointing down the angles run clockwise: top right,
// bottom right, bottom left, top left, and cairo joins the arcs with the straight sides.
void RoundedSquare(cairo_t* cr, double x, double y, double side, double radius) {
    constexpr double quarter = std::numbers::pi / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + side - radius, y + radius, radius, -quarter, 0);
    cairo_arc(cr, x + side - radius, y + side - radius, radius, 0, quarter);
    cairo_arc(cr, x + radius, y + side - radius, radius, quarter, 2 * quarter);
    cairo_arc(cr, x + radius, y + radius, radius, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

// Drawn on the shape's grid scaled to the size, so the small icons stay sharp.
cairo_surface_t* Draw(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    using namespace icon_shape;
    // kGrid is a double, so the division keeps its fraction: 24 pixels give 1.5 pixels a unit.
    const double unit = size / kGrid;
    cairo_scale(cr, unit, unit);
    RoundedSquare(cr, kSquareOrigin, kSquareOrigin, kSquareSide, kCornerRadius);
    cairo_set_source_rgb(cr, kFill.r, kFill.g, kFill.b);
    // The path is kept for the stroke below, which lies half inside and half outside it: around
    // 0.5 a border of width 1 covers 0 to 1.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, kBorder.r, kBorder.g, kBorder.b);
    cairo_set_line_width(cr, kBorderWidth);
    cairo_stroke(cr);
    for (const Bar& bar : kBars) {
        cairo_rectangle(cr, bar.x, kBarBase - bar.height, kBarWidth, bar.height);
        cairo_set_source_rgb(cr, bar.colour.r, bar.colour.g, bar.colour.b);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    return surface;
}

}  // namespace

void SetDefaultWindowIcons() {
    GList* icons = nullptr;
    for (const int size : icon_shape::kSizes) {
        cairo_surface_t* surface = Draw(size);
        // The pixbuf holds its own copy of the pixels, so the surface can go right after.
        icons = g_list_append(icons, gdk_pixbuf_get_from_surface(surface, 0, 0, size, size));
        cairo_surface_destroy(surface);
    }
    gtk_window_set_default_icon_list(icons);
    // GTK holds its own references by now; this drops the list and ours.
    g_list_free_full(icons, g_object_unref);
}

std::expected<void, std::string> WriteIconPng(const std::filesystem::path& folder, int size) {
    cairo_surface_t* surface = Draw(size);
    const std::string file = (folder / (std::string(kAppIconName) + ".png")).string();
    const cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(file + ": " + cairo_status_to_string(status));
    return {};
}

}  // namespace vdm::app
