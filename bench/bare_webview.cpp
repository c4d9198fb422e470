// The yardstick for the launcher's start-up: a minimal WebKitGTK window that shows the
// same embedded web interface, served over a loopback HTTP server in this process,
// and reports its first paint the same way. No native side: no tray, single instance,
// log or commands.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
    // A bridge whose calls never answer: the interface mounts its pages under the splash
    // as in the launcher, instead of showing its start-up error screen.
    WebKitUserScript* bridge = webkit_user_script_new(
        "window.__VH_IPC__ = {invoke: () => new Promise(() => {}), shell: () => new Promise(() => {}),"
        " listen: () => () => {}};",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    vh::shell::report_first_paint(view, content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1250, 700);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, page.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
