#include "vdm/app/app_icon.h"

#include <array>
#include <numbers>

#include <cairo.h>
#include <gtk/gtk.h>

namespace vdm::app {

namespace {

constexpr std::array kSizes{16, 24, 32, 48, 64, 128, 256};

void RoundedSquare(cairo_t* cr, double x, double y, double side, double radius) {
    constexpr double quarter = std::numbers::pi / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + side - radius, y + radius, radius, -quarter, 0);
    cairo_arc(cr, x + side - radius, y + side - radius, radius, 0, quarter);
    cairo_arc(cr, x + radius, y + side - radius, radius, quarter, 2 * quarter);
    cairo_arc(cr, x + radius, y + radius, radius, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

// Drawn on a 16-unit grid scaled to the size, so the small icons stay sharp.
cairo_surface_t* Draw(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    const double unit = size / 16.0;
    cairo_scale(cr, unit, unit);
    RoundedSquare(cr, 0.5, 0.5, 15, 3);
    cairo_set_source_rgb(cr, 0.12, 0.16, 0.22);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.35, 0.62, 0.86);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Three meters: green, green-yellow, amber; of rising height.
    struct Bar {
        double x, height, r, g, b;
    };
    constexpr std::array bars{Bar{3.5, 5, 0.30, 0.80, 0.40}, Bar{7, 8, 0.62, 0.85, 0.25},
                              Bar{10.5, 10.5, 0.98, 0.70, 0.15}};
    for (const Bar& bar : bars) {
        cairo_rectangle(cr, bar.x, 13 - bar.height, 2.5, bar.height);
        cairo_set_source_rgb(cr, bar.r, bar.g, bar.b);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    return surface;
}

}  // namespace

void SetDefaultWindowIcons() {
    GList* icons = nullptr;
    for (const int size : kSizes) {
        cairo_surface_t* surface = Draw(size);
        icons = g_list_append(icons, gdk_pixbuf_get_from_surface(surface, 0, 0, size, size));
        cairo_surface_destroy(surface);
    }
    gtk_window_set_default_icon_list(icons);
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
