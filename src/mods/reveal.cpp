// Showing a mod folder through the session bus's file-manager service.
#include "mods/reveal.hpp"

#include <gio/gio.h>

#include <string>

namespace vh::mods {
namespace {

std::string uri_of(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

std::string describe(const GError* error) {
    if (!error) return "Error { message: \"unknown error\" }";
    return "Error { domain: " + std::string(g_quark_to_string(error->domain)) +
           ", code: " + std::to_string(error->code) + ", message: \"" + error->message + "\" }";
}

// A connection of its own: the shared one would end the process when the bus goes away.
GDBusConnection* private_session_bus() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return bus;
}

bool show_items(const std::string& uri) {
    GDBusConnection* bus = private_session_bus();
    if (!bus) return false;
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        reveal_call_timeout_ms, nullptr, nullptr);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

} // namespace

Result<> show_in_file_manager(const std::filesystem::path& target) {
    auto uri = uri_of(target);
    if (show_items(uri)) return {};
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string text = "Failed to open folder.\n" + describe(error);
    g_clear_error(&error);
    return fail(text);
}

} // namespace vh::mods
