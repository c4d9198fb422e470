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

// The file manager's ShowItems, then the portal's OpenDirectory, then the parent
// folder opened with the default application.
bool reveal(const stdfs::path& folder) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
        const gchar* uris[] = {nullptr, nullptr};
        std::string uri = uri_of(folder);
        uris[0] = uri.c_str();
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
            g_variant_unref(reply);
            g_object_unref(bus);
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
                g_variant_new("(sha{sv})", "", index, &options), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, fds,
                nullptr, nullptr, nullptr);
            g_object_unref(fds);
            if (reply) {
                g_variant_unref(reply);
                g_object_unref(bus);
                return true;
            }
        }
        g_object_unref(bus);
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
