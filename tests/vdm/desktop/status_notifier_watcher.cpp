// A StatusNotifier watcher for the desktop tests: owns org.kde.StatusNotifierWatcher on the session
// bus, says a host is there, and writes each item that registers as a line "<bus name> <object path>"
// into the file given as its argument. It runs until it is ended.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// GDBus checks incoming calls against this description before it reaches OnCall or OnGet, so a
// method or property left out here is refused without either of them running.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// Both globals are set in main before the object is exported. The callbacks run on the thread that
// runs the main loop, so no lock guards them.
std::string itemsFile;
GPtrArray* items = nullptr;

// Serves both methods. An item is remembered, written to the file and announced by a signal before
// the reply goes out, so a caller that has its answer can expect the line to have been written.
// Registering a host changes nothing and just gets the empty reply.
void OnCall(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        // The & in the format borrows the string from parameters, so service must not be freed and
        // is valid no longer than parameters is.
        g_variant_get(parameters, "(&s)", &service);
        // An item names itself by object path (then its sender is the bus name) or by bus name.
        const std::string name = service[0] == '/' ? sender : service;
        // For example, "/org/item" sent by :1.7 gives the name ":1.7" and the path "/org/item",
        // while "org.example.Item" gives that name and the path "/StatusNotifierItem".
        const std::string path = service[0] == '/' ? service : "/StatusNotifierItem";
        // Name and path joined without a space, as in ":1.7/org/item": the form used in the
        // property and the signal, unlike the line in the file.
        const std::string entry = name + path;
        g_ptr_array_add(items, g_strdup(entry.c_str()));
        // Opening and closing the file for each item gets the line out at once, so a test can read
        // it while the watcher still runs.
        if (std::FILE* file = std::fopen(itemsFile.c_str(), "a")) {
            std::fprintf(file, "%s %s\n", name.c_str(), path.c_str());
            std::fclose(file);
        }
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", entry.c_str()), nullptr);
    }
    // Neither method has out arguments, so null is the complete reply. The call also consumes the
    // invocation, which must be answered exactly once.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                gpointer) {
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // The two other properties have returned by now and GDBus refuses undeclared ones, so what is
    // left is RegisteredStatusNotifierItems. With no items yet, the result is an empty array.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (guint at = 0; at < items->len; ++at)
        g_variant_builder_add(&builder, "s", static_cast<const char*>(g_ptr_array_index(items, at)));
    return g_variant_builder_end(&builder);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: status_notifier_watcher <items file>\n", stderr);
        return 2;
    }
    itemsFile = argv[1];
    items = g_ptr_array_new_with_free_func(g_free);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // The null entry is the property setter, not needed because the interface declares its
    // properties read-only.
    static const GDBusInterfaceVTable vtable{&OnCall, &OnGet, nullptr, {}};
    // Exported before the name is requested: as soon as the name has an owner, clients may call it
    // and must find the object there.
    if (g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr,
                                          nullptr, &error) == 0) {
        std::fprintf(stderr, "can not export the watcher: %s\n", error->message);
        return 1;
    }
    // RequestName answers 1 when the caller has become the owner. With flag 4, a name that is
    // already taken gives another number at once instead of a place in the queue.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4U /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // Stays 0 when the call itself fails, so a bus error and a refused name end in the same
    // message and exit code.
    guint32 result = 0;
    if (reply != nullptr) g_variant_get(reply, "(u)", &result);
    if (result != 1) {
        std::fputs("can not own org.kde.StatusNotifierWatcher\n", stderr);
        return 1;
    }
    g_variant_unref(reply);
    // Ready: the test waits for this line.
    std::puts("watching");
    // Output into a pipe is buffered in blocks, so without the flush the line would stay in the
    // buffer while the loop runs and the test would go on waiting.
    std::fflush(stdout);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
