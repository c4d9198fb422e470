// The yardstick for the launcher's start-up: a minimal WebKitGTK window that shows the
// same embedded web interface, served over a loopback HTTP server in this process, and
// reports its first paint and its main screen with the launcher's own reporter. No native
// side: no tray, single instance, log or command table; its bridge answers every call at
// once the way a launcher on a fresh home without a network answers it, so the interface
// leaves its splash for the same main screen.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app_info.hpp"
#include "build_config.hpp"
#include "shell/asset_table.hpp"
#include "shell/startup_metrics.hpp"

namespace {

// Every path answers its embedded file; paths of the interface's routes answer the
// start page, as the launcher's own asset scheme does.
void serve(SoupServer*, SoupMessage* msg, const char* path, GHashTable*, SoupClientContext*, gpointer) {
    auto asset = vh::shell::load_asset(path);
    if (!asset && std::string(path).find('.') == std::string::npos)
        asset = vh::shell::load_asset("/index.html");
    if (!asset) {
        soup_message_set_status(msg, SOUP_STATUS_NOT_FOUND);
        return;
    }
    soup_message_set_status(msg, SOUP_STATUS_OK);
    soup_message_set_response(msg, asset->mime_type.c_str(), SOUP_MEMORY_COPY, asset->bytes.data(),
                              asset->bytes.size());
}

// What a launcher that has just been installed answers, with no game installed, no
// settings yet and none of its remote hosts reachable.
std::string bridge_script() {
    const char* home = std::getenv("HOME");
    const std::string data = std::string(home ? home : "/tmp") + "/.local/share";
    nlohmann::json config = {{"data", data},
                             {"version", vh::build::version},
                             {"name", std::string(vh::app::product_name)}};
    return "(() => {\n"
           "const config = " + config.dump() + ";\n" + R"JS(
const folders = {latest: 'Vornhold 2 CE', beta: 'Vornhold 2 CE - Beta', legacy: 'Vornhold 2 Legacy'};
const downloads = config.data + '/Vornhold 2';
const installFolder = (args) => config.data + '/' + (folders[args.profile] || folders.latest);
const modsFolder = (args) => downloads + '/launcher/mods/' + args.profile;
const offline = (what) => () => { throw what + ' request failed: Could not connect to server'; };
const commands = {
  init: () => null, webview_healthy: () => null, is_initialized: () => false,
  exists: () => false, is_game_running: () => false, is_dir_empty: () => true,
  get_installed_version: () => null, detect_installed_version: () => null,
  read_local_changelog: () => null, fetch_last_modified: () => null,
  get_install_path: installFolder, get_profile_location: installFolder,
  get_download_location: () => downloads,
  get_mods_dir: modsFolder, get_mod_folder_path: (args) => modsFolder(args) + '/' + args.modId,
  get_local_replay_status: (args) =>
    (args.matchIds || []).map((matchId) => ({matchId, exists: false, filename: null, path: null, size: null})),
  scan_game_mods: () => [], get_os: () => 'linux',
  fetch_remote_version: offline('Remote version'), fetch_servers: offline('Master server'),
  ms_authenticate: offline('Master server'),
};
const facilities = {
  'os.type': () => 'Linux', 'app.getVersion': () => config.version, 'app.getName': () => config.name,
  'window.isMaximized': () => false, 'window.isVisible': () => true,
  'http.fetch': offline('HTTP'), 'updater.check': offline('Update check'), 'dialog.open': () => null,
};
const answer = (table, name, args, otherwise) =>
  new Promise((resolve) => resolve(name in table ? table[name](args || {}) : otherwise(name)));
window.__VH_IPC__ = {
  invoke: (command, args) => answer(commands, command, args, () => null),
  shell: (facility, method, args) => answer(facilities, facility + '.' + method, args, () => null),
  listen: () => () => {},
};
})();)JS";
}

} // namespace

int main() {
    // As the launcher sets it before anything else.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    gtk_init(nullptr, nullptr);
    SoupServer* server = soup_server_new(nullptr, nullptr);
    GError* err = nullptr;
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
        std::fprintf(stderr, "bare_webview: cannot listen on loopback: %s\n", err->message);
        return 1;
    }
    soup_server_add_handler(server, nullptr, serve, nullptr, nullptr);
    GSList* uris = soup_server_get_uris(server);
    std::string page = std::string("http://127.0.0.1:") +
                       std::to_string(soup_uri_get_port(static_cast<SoupURI*>(uris->data))) + "/index.html";
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(soup_uri_free));

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* bridge =
        webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    vh::shell::report_paints(view, content); // the launcher's own reporter
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1250, 700);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, page.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
