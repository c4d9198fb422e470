#pragma once
// The frameless window "main" with its web view, the embedded-asset scheme, the
// bridge's message channel and the navigation rules.
#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace vh::shell {

// The page's origin: assets are served from here and nowhere else.
inline constexpr const char* page_origin = "vh://localhost";

struct WebViewOptions {
    std::string title;
    int width = 0, height = 0, min_width = 0, min_height = 0;
    std::string app_identifier;
    std::string bridge_token;
    bool automation = false;
};

struct WebViewCallbacks {
    std::function<void(const std::string&)> on_message; // from the top frame of the page's origin
    std::function<bool()> on_close_request;             // true: keep the window (cancel the close)
    std::function<void()> on_destroyed;
    std::function<void(unsigned button, int root_x, int root_y, unsigned time)> on_button_press;
};

struct MainWindow {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

MainWindow create_main_window(const WebViewOptions& options, WebViewCallbacks callbacks);

// The content security policy of the page: scripts only from its own origin,
// styles also inline, images also from https:, data: and blob:.
extern const char* const content_security_policy;

} // namespace vh::shell
