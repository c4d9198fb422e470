// Showing the game folder in the desktop's file manager, over the session bus.
#include <gio/gunixfdlist.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/desktop.hpp"
#include "game/profile.hpp"

namespace vh::game {
namespace {

// The desktop portal's OpenDirectory, given the folder as an open descriptor.
bool open_directory(const desktop::SessionBus& bus, const stdfs::path& folder) {
    int fd = ::open(folder.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    GUnixFDList* fds = g_unix_fd_list_new();
    int index = g_unix_fd_list_append(fds, fd, nullptr);
    ::close(fd);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.OpenURI", "OpenDirectory", g_variant_new("(sha{sv})", "", index, &options),
        nullptr, G_DBUS_CALL_FLAGS_NONE, desktop::call_timeout_ms, fds, nullptr, nullptr, nullptr);
    g_object_unref(fds);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

// The file manager's ShowItems, then the portal's OpenDirectory, then the parent
// folder opened with the default application.
bool reveal(const stdfs::path& folder) {
    if (desktop::SessionBus bus; bus) {
        if (desktop::show_items(bus, folder) || open_directory(bus, folder)) return true;
    }
    return desktop::open_with_default_app(folder.parent_path()).has_value();
}

} // namespace

Result<> QvAppProfile::reveal_folder() const {
    auto folder = find_game_folder(install_dir_);
    if (!path_exists(folder)) return fail("The install folder no longer exists on disk.");
    if (reveal(folder)) return {};
    return desktop::open_with_default_app(folder);
}

} // namespace vh::game
