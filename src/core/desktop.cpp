/*
 * Wraps GLib and GIO desktop calls: turning paths into file URIs, holding a private session D-Bus
 * connection, asking the file manager to show an item, and opening a path with its default
 * application. show_items needs a connected SessionBus; the other calls stand alone.
 */
#include "core/desktop.hpp"

namespace vh::desktop {
namespace {
std::string describe(const GError* error) {
    if (!error) return "Error { message: \"unknown error\" }";
    return "Error { domain: " + std::string(g_quark_to_string(error->domain)) +
           ", code: " + std::to_string(error->code) + ", message: \"" + error->message + "\" }";
}
} // namespace

std::string uri_of(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    // A path GLib cannot convert yields an empty string.
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

SessionBus::SessionBus() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus address, no connection is made.
    if (!address) return;
    // This is a connection of its own rather than the shared one, so the destructor may close and
    // release it.
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
}

SessionBus::~SessionBus() {
    if (!bus_) return;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

bool show_items(const SessionBus& bus, const std::filesystem::path& target) {
    if (!bus) return false;
    std::string uri = uri_of(target);
    const gchar* uris[] = {uri.c_str(), nullptr};
    // Blocks for up to call_timeout_ms and passes an empty startup id; only whether the call
    // succeeded matters.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

Result<> open_with_default_app(const std::filesystem::path& path) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri_of(path).c_str(), nullptr, &error)) return {};
    std::string text = "Failed to open folder.\n" + describe(error);
    g_clear_error(&error);
    return std::unexpected(std::move(text));
}

} // namespace vh::desktop
