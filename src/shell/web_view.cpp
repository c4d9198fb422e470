/*
 * Builds the single frameless main window around a WebKit view that shows only pages served from
 * the built-in "vh" scheme. create_main_window sets things up in this order: private data and
 * cache folders, a web context with the asset scheme and optional automation, a content manager
 * that injects the bridge script and receives its messages, the navigation policy, and finally the
 * window with its icon, resize borders, close handling and first load. One heap Context, shared by
 * the handlers, carries the callbacks and the window and view pointers. The destroy handler clears
 * the view pointer, and on_script_message checks it, along with the page origin, before passing
 * anything on.
 */
#include "shell/web_view.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>

#include "app/log_sink.hpp"
#include "app/page_scope.hpp"
#include "core/fs.hpp"
#include "shell/asset_table.hpp"
#include "shell/bridge_script.hpp"
#include "shell/icons.hpp"
#include "shell/startup_metrics.hpp"

namespace vh::shell {

// This policy is sent as a header with every asset that serve_asset returns.
const char* const content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' https: data: blob:; "
    "media-src 'self' https: blob:; font-src 'self' data:; connect-src 'self'; frame-src 'none'; "
    "object-src 'none'; base-uri 'self'; form-action 'none'";

namespace {

// Width in pixels of the band along each edge that works as a resize handle, because the window
// has no decorations.
constexpr int resize_border = 6;

struct Context {
    WebViewCallbacks callbacks;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

bool is_page_uri(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    std::string_view origin(page_origin);
    return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/');
}

// Creates base/app_id/leaf and sets both the leaf and the per-app folder to mode 0700, so only the
// owner can enter them.
std::filesystem::path private_dir(std::filesystem::path base, const std::string& app_id, const char* leaf) {
    auto dir = base / app_id / leaf;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    ::chmod(dir.parent_path().c_str(), 0700);
    return dir;
}

// Serves every vh: request from memory. Unknown paths get a not-found error, except extensionless
// router paths. The response adds a UTF-8 charset to text types and carries the content security
// policy, no-cache and nosniff headers.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    auto asset = load_asset(path);
    // Router paths ("/settings", "/qv/stable") reload the start page.
    if (!asset && std::filesystem::path(path).extension().empty()) asset = load_asset("/index.html");
    if (!asset) {
        GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such asset: %s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    // The bytes move into a heap string whose lifetime is tied to the GBytes, so the stream reads
    // them without a copy and the free function deletes them once the last reference goes.
    auto* bytes = new std::string(std::move(asset->bytes));
    const auto size = static_cast<gint64>(bytes->size());
    GBytes* gbytes = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                +[](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    std::string content_type = asset->mime_type;
    // "text/html" becomes "text/html; charset=utf-8", while "image/png" stays as it is.
    if (content_type.starts_with("text/")) content_type += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Drops only the local references; WebKit holds its own once the request is finished with the
    // response.
    g_object_unref(response);
    g_object_unref(stream);
}

// Hands a URI to the desktop's default handler only when app::shell_open_allowed accepts it. A
// null or rejected URI is dropped without notice, and launch errors are not collected.
void open_outside(const char* uri) {
    if (!uri || !app::shell_open_allowed(uri)) return;
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

// Decides each navigation. Response decisions get WebKit's default handling. New-window requests
// open outside. Navigation within the page origin or to about:blank proceeds. Anything else is
// ignored and logged, and it opens outside only when a clicked link caused it, so a redirect or a
// script-driven move elsewhere simply does nothing.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Links that open a new window go to the desktop's browser, never into a web view.
        open_outside(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (is_page_uri(uri) || (uri && std::string_view(uri) == "about:blank")) return FALSE;
    // The view never leaves the page's origin; a followed link opens outside instead.
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) open_outside(uri);
    webkit_policy_decision_ignore(decision);
    if (auto* log = app::LogSink::instance()) {
        // Without its query and fragment, which may carry what is not for a log.
        std::string_view where = uri ? uri : "";
        where = where.substr(0, where.find_first_of("?#"));
        log->write(app::LogLevel::Info, "shell",
                   "The window stays on its page instead of loading `" + std::string(where) + "`.");
    }
    return TRUE;
}

// Passes a message on only while the view exists and shows the page origin, so a document from
// anywhere else cannot reach the host; values that are not strings are dropped.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* ctx = static_cast<Context*>(data);
    if (!ctx->view || !is_page_uri(webkit_web_view_get_uri(ctx->view))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    ctx->callbacks.on_message(message);
}

// Which window edge a point is on, for a frameless window's resize borders.
bool edge_at(GtkWidget* widget, double x, double y, GdkWindowEdge* edge) {
    // With a width of 800, x < 6 counts as left and x >= 794 as right. Corners are tested before
    // single edges, so a point at (3, 3) gives NORTH_WEST.
    int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    bool left = x < resize_border, right = x >= w - resize_border;
    bool top = y < resize_border, bottom = y >= h - resize_border;
    if (top && left) *edge = GDK_WINDOW_EDGE_NORTH_WEST;
    else if (top && right) *edge = GDK_WINDOW_EDGE_NORTH_EAST;
    else if (bottom && left) *edge = GDK_WINDOW_EDGE_SOUTH_WEST;
    else if (bottom && right) *edge = GDK_WINDOW_EDGE_SOUTH_EAST;
    else if (top) *edge = GDK_WINDOW_EDGE_NORTH;
    else if (bottom) *edge = GDK_WINDOW_EDGE_SOUTH;
    else if (left) *edge = GDK_WINDOW_EDGE_WEST;
    else if (right) *edge = GDK_WINDOW_EDGE_EAST;
    else return false;
    return true;
}

// Maps each edge to a named cursor; EAST and any other value fall to the default.
const char* cursor_for(GdkWindowEdge edge) {
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    default: return "e-resize";
    }
}

// A maximized window has no borders to drag, so resize cursors and resize drags are off while it
// is maximized.
bool resizable_now(Context* ctx) { return !gtk_window_is_maximized(GTK_WINDOW(ctx->window)); }

// Over a border, the cursor takes the resize shape and returning TRUE keeps the motion from the
// page; elsewhere the event goes on to WebKit.
gboolean on_motion(GtkWidget* widget, GdkEventMotion* ev, gpointer data) {
    auto* ctx = static_cast<Context*>(data);
    GdkWindowEdge edge;
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (resizable_now(ctx) && edge_at(widget, ev->x, ev->y, &edge)) {
        GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_for(edge));
        gdk_window_set_cursor(gdk_window, c);
        if (c) g_object_unref(c);
        return TRUE; // the page does not see pointer moves over the border
    }
    return FALSE;
}

// The callback sees every press, any button and any press type, before the border check. Only a
// single left-button press on a border starts the window manager's resize drag and is kept from
// the page.
gboolean on_button_press(GtkWidget* widget, GdkEventButton* ev, gpointer data) {
    auto* ctx = static_cast<Context*>(data);
    if (ctx->callbacks.on_button_press) {
        ctx->callbacks.on_button_press(ev->button, static_cast<int>(ev->x_root), static_cast<int>(ev->y_root),
                                       ev->time);
    }
    GdkWindowEdge edge;
    if (ev->type == GDK_BUTTON_PRESS && ev->button == 1 && resizable_now(ctx) && edge_at(widget, ev->x, ev->y, &edge)) {
        gtk_window_begin_resize_drag(GTK_WINDOW(ctx->window), edge, static_cast<gint>(ev->button),
                                     static_cast<gint>(ev->x_root), static_cast<gint>(ev->y_root), ev->time);
        return TRUE;
    }
    return FALSE;
}

// Gives the automation session the one existing view, so automation drives the main window instead
// of a new one.
GtkWidget* automation_view(WebKitAutomationSession*, gpointer data) {
    return GTK_WIDGET(static_cast<Context*>(data)->view);
}

// Names the application to the session and sends its create-web-view requests to automation_view
// with the same Context.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "vornhold2-launcher");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
}

} // namespace

MainWindow create_main_window(const WebViewOptions& options, WebViewCallbacks callbacks) {
    auto* ctx = new Context{std::move(callbacks)}; // lives as long as the window

    // Website data and cache go into per-app "webview" folders under the XDG data and cache homes.
    auto data_dir = private_dir(fs::xdg_data_home(), options.app_identifier, "webview");
    auto cache_dir = private_dir(fs::xdg_cache_home(), options.app_identifier, "webview");
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
    // The web context holds its own reference to the data manager, so the local one is dropped.
    g_object_unref(manager);

    // serve_asset needs no state, so no user data or destroy function is passed.
    webkit_web_context_register_uri_scheme(web_context, "vh", serve_asset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Registering vh as secure and CORS-enabled lets its pages count as a secure context and make
    // requests within their own origin.
    webkit_security_manager_register_uri_scheme_as_secure(security, "vh");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vh");

    // Automation is opt-in; otherwise sessions are not allowed on this context.
    if (options.automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), ctx);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The "vh" detail on the signal and the "vh" handler name pair this callback with the messages
    // the page posts to that handler.
    g_signal_connect(content, "script-message-received::vh", G_CALLBACK(on_script_message), ctx);
    webkit_user_content_manager_register_script_message_handler(content, "vh");
    // The bridge script, built with the token, is injected into the top frame only, before any
    // script of the page runs.
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(options.bridge_token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              options.automation ? TRUE : FALSE, nullptr));
    // The view keeps the content manager alive; report_paints still uses content later through
    // that reference.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Scripts cannot open windows on their own, and the create handler below returns NULL, so a
    // request for a new view is refused.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Developer tools and console echo to stdout are on only when these environment variables are
    // set, to any value.
    webkit_settings_set_enable_developer_extras(settings, std::getenv("VH_DEVTOOLS") != nullptr);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("VH_CONSOLE") != nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);
    // A dark background with each channel at 12/255 shows until the page paints its own.
    GdkRGBA background{12 / 255.0, 12 / 255.0, 12 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    // There are no window-manager decorations, so resizing goes through the border handlers
    // connected below.
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    // Only the minimum size is applied; the mask makes GTK ignore the zeroed fields of geometry.
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_widget_set_name(window, "main");
    // The window icon is built the same way as the tray icon, and gtk_window_set_icon takes its
    // own reference.
    const auto& px = window_icon_rgba();
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(px.data(), GDK_COLORSPACE_RGB, TRUE, 8, window_icon_size,
                                               window_icon_size, window_icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);

    // ctx is filled in before the handlers that read window and view are connected.
    ctx->window = window;
    ctx->view = view;
    // The view has to be asked for motion and press events, or on_motion and on_button_press would
    // never run.
    gtk_widget_add_events(GTK_WIDGET(view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), ctx);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), ctx);
    // A true result from on_close_request stops the delete-event and keeps the window; false lets
    // GTK destroy it.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         return static_cast<Context*>(data)->callbacks.on_close_request() ? TRUE : FALSE;
                     }),
                     ctx);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* c = static_cast<Context*>(data);
                         // Cleared before on_destroyed, so any script message during teardown is
                         // dropped by on_script_message.
                         c->view = nullptr;
                         c->callbacks.on_destroyed();
                     }),
                     ctx);

    // Paint reporting is hooked up before the first load so the first paint cannot be missed.
    if (std::getenv("VH_BENCH_FIRST_PAINT")) report_paints(view, content);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // The first load goes to index.html on the page origin and is answered by serve_asset.
    webkit_web_view_load_uri(view, (std::string(page_origin) + "/index.html").c_str());
    gtk_widget_show_all(window);
    return {window, view};
}

} // namespace vh::shell
