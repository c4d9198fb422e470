// Showing the game folder in the desktop's file manager, over the session bus.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/text.hpp"
#include "game/profile.hpp"

namespace vh::game {
namespace {

std::string describe(const GError* error) {
    if (!error) return "Error { message: \"unknown error\" }";
    return "Error { domain: " + std::string(g_quark_to_string(error->domain)) +
           ", code: " + std::to_string(error->code) + ", message: \"" + error->message + "\" }";
}

std::string uri_of(const stdfs::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

bool open_with_default_app(const stdfs::path& path, GError** error) {
    return g_app_info_launch_default_for_uri(uri_of(path).c_str(), nullptr, error);
}

// A desktop service that does not answer within this long counts as failed.
constexpr int reveal_call_timeout_ms = 5000;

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

void close_bus(GDBusConnection* bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

// The file manager's ShowItems, then the portal's OpenDirectory, then the parent
// folder opened with the default application.
bool reveal(const stdfs::path& folder) {
    GDBusConnection* bus = private_session_bus();
    if (bus) {
        const gchar* uris[] = {nullptr, nullptr};
        std::string uri = uri_of(folder);
        uris[0] = uri.c_str();
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, reveal_call_timeout_ms, nullptr, nullptr);
        if (reply) {
            g_variant_unref(reply);
            close_bus(bus);
            return true;
        }
        int fd = ::open(folder.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0) {
            GUnixFDList* fds = g_unix_fd_list_new();
            int index = g_unix_fd_list_append(fds, fd, nullptr);
            ::close(fd);
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            reply = g_dbus_connection_call_with_unix_fd_list_sync(
                bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                "org.freedesktop.portal.OpenURI", "OpenDirectory",
                g_variant_new("(sha{sv})", "", index, &options), nullptr, G_DBUS_CALL_FLAGS_NONE,
                reveal_call_timeout_ms, fds, nullptr, nullptr, nullptr);
            g_object_unref(fds);
            if (reply) {
                g_variant_unref(reply);
                close_bus(bus);
                return true;
            }
        }
        close_bus(bus);
    }
    return open_with_default_app(folder.parent_path(), nullptr);
}

} // namespace

Result<> QvAppProfile::reveal_folder() const {
    auto folder = find_game_folder(install_dir_);
    if (!path_exists(folder)) return fail("The install folder no longer exists on disk.");
    if (reveal(folder)) return {};
    GError* error = nullptr;
    if (open_with_default_app(folder, &error)) return {};
    std::string text = "Failed to open folder.\n" + describe(error);
    g_clear_error(&error);
    return fail(text);
}

} // namespace vh::game
