/*
 * Shows the tray item through AppIndicator, after making sure that a host is there to display it.
 * Create asks the session bus for the watcher, writes the icon file, and only then builds the
 * object and lets Make set up menu and indicator. The menu's signals carry a raw pointer to that
 * object back to the static handlers, which run the caller's actions.
 */
#include "vdm/app/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include "vdm/app/app_icon.h"

namespace vdm::app {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr int kTrayIconSize = 64;

// Whether a StatusNotifier watcher owns its name on the session bus.
std::expected<void, std::string> WatcherPresent() {
    GError* error = nullptr;
    // The connection is shared within the process; the later unref gives back only the reference
    // taken here.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::string text = std::string("no session bus: ") + (error != nullptr ? error->message : "?");
        if (error != nullptr) g_error_free(error);
        return std::unexpected(text);
    }
    // Asks the bus itself, not the watcher, so a missing watcher is a plain "false" and not an
    // error. The call blocks the caller for at most 2000 ms.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        std::string text = std::string("the session bus does not answer: ") + (error != nullptr ? error->message : "?");
        if (error != nullptr) g_error_free(error);
        return std::unexpected(text);
    }
    // GVariant writes a "b" as a gboolean, which is an int; a C++ bool would be too small for it.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (!owned) return std::unexpected(std::string("no StatusNotifier host on the session bus"));
    return {};
}

class AppIndicatorTray final : public Tray {
public:
    explicit AppIndicatorTray(Actions actions) : actions_(std::move(actions)) {}

    // The indicator goes first because it uses the menu. Destroying the menu also ends its items'
    // signals, which hold this object's address. Both checks cover an object on which Make never
    // ran.
    ~AppIndicatorTray() override {
        if (indicator_ != nullptr) {
            app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator_);
        }
        if (menu_ != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(menu_));
            g_object_unref(menu_);
        }
    }

    void Make(const std::string& title, const std::filesystem::path& iconFolder) {
        menu_ = GTK_MENU(gtk_menu_new());
        // A new menu's reference is floating. Sinking it makes this object an owner, so menu_
        // stays valid in the destructor after the indicator has dropped its own reference.
        g_object_ref_sink(menu_);
        GtkWidget* open = gtk_menu_item_new_with_label("Open");
        gtk_widget_set_tooltip_text(open, ("Open " + title).c_str());
        g_signal_connect(open, "activate", G_CALLBACK(&OnOpen), this);
        GtkWidget* close = gtk_menu_item_new_with_label("Close");
        gtk_widget_set_tooltip_text(close, ("Close " + title).c_str());
        g_signal_connect(close, "activate", G_CALLBACK(&OnClose), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), open);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), close);
        gtk_widget_show_all(GTK_WIDGET(menu_));

        const std::string folder = iconFolder.string();
        // The icon is passed as a name and a folder to look it up in, so its file has to be in
        // iconFolder by now.
        indicator_ = app_indicator_new_with_path("vdm-manager", kAppIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 folder.c_str());
        app_indicator_set_title(indicator_, title.c_str());
        app_indicator_set_menu(indicator_, menu_);
        // A middle click (the item's secondary activation) opens the window as well.
        app_indicator_set_secondary_activate_target(indicator_, open);
        // A new indicator is passive, that is hidden; it is activated last, once title and menu
        // are in place.
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }

private:
    static void OnOpen(GtkMenuItem*, gpointer self) {
        if (auto& open = static_cast<AppIndicatorTray*>(self)->actions_.open) open();
    }
    static void OnClose(GtkMenuItem*, gpointer self) {
        if (auto& close = static_cast<AppIndicatorTray*>(self)->actions_.close) close();
    }

    Actions actions_;
    AppIndicator* indicator_ = nullptr;
    GtkMenu* menu_ = nullptr;
};

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::Create(const std::string& title,
                                                               const std::filesystem::path& iconFolder,
                                                               Actions actions) {
    if (auto present = WatcherPresent(); !present) return std::unexpected(present.error());
    // A failed write ends the creation here, before any GTK object exists.
    if (auto written = WriteIconPng(iconFolder, kTrayIconSize); !written)
        return std::unexpected("the tray's icon: " + written.error());
    auto tray = std::make_unique<AppIndicatorTray>(std::move(actions));
    tray->Make(title, iconFolder);
    return tray;
}

}  // namespace vdm::app
