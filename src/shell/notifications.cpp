/*
 * Sends a notification request over the session bus without waiting: the connection is fetched
 * asynchronously, Notify is called without a reply handler, and errors are dropped.
 */
#include "shell/notifications.hpp"

#include <gio/gio.h>

namespace vh::shell {

void show_desktop_notification(const std::string& app_name, const std::string& icon, const std::string& title,
                               const std::string& body) {
    // The arguments follow the freedesktop Notify signature: replace id 0 asks for a new
    // notification, the null arrays become empty actions and hints, and timeout -1 leaves expiry
    // to the server; ref_sink keeps them alive until the callback.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr,
              +[](GObject*, GAsyncResult* res, gpointer data) {
                  auto* args = static_cast<GVariant*>(data);
                  GDBusConnection* conn = g_bus_get_finish(res, nullptr);
                  // Without a session bus nothing is shown, and the arguments are released here.
                  if (!conn) {
                      g_variant_unref(args);
                      return;
                  }
                  g_dbus_connection_call(conn, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                         "org.freedesktop.Notifications", "Notify", args, nullptr,
                                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
                  g_object_unref(conn);
              },
              g_variant_ref_sink(g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, icon.c_str(), title.c_str(),
                                               body.c_str(), nullptr, nullptr, -1)));
}

} // namespace vh::shell
