#pragma once
// The window shell: GTK 3 + WebKitGTK. It owns the window "main", the tray, the
// bridge between page and command table, and the page's shell facilities. It knows
// nothing of the game.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app/host.hpp"
#include "app/launcher_update.hpp"
#include "app/page_scope.hpp"
#include "app/state.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace vh::shell {

class TrayIcon;

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string app_identifier;
    std::string community_url;
    std::string master_url;
    std::string updater_public_key; // base64 of a minisign public-key file
    int width = 1250, height = 700, min_width = 1000, min_height = 575;
    bool automation = false; // WebKit automation for end-to-end tests
    // Runs once just before the process exits, on every exit path (tray Quit, the
    // window closed during a self-update, the page's exit, the updater's restart).
    std::function<void()> before_exit;
};

class Shell : public app::Host {
  public:
    Shell(ShellConfig config, const app::CommandTable& table, app::State& state);
    ~Shell() override;

    // Creates the tray (with `initial_menu`), then the window, and runs the main loop.
    // Answers only when the loop ends (the window closed during a self-update).
    int run(const app::TrayMenu& initial_menu);

    // app::Host
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
    void run_on_main(std::function<void()> fn) override;
    void set_tray_menu(const app::TrayMenu& menu) override;
    void set_tray_item_enabled(std::string_view id, bool enabled) override;
    void show_notification(const std::string& title, const std::string& body) override;
    void show_main_window() override;
    [[noreturn]] void quit(int status) override;

    // Called by the window and the bridge (main thread).
    void on_page_message(const std::string& json_text);
    bool on_close_request();
    void on_window_destroyed();
    void remember_button_press(unsigned button, int root_x, int root_y, unsigned time);

  private:
    using Respond = std::function<void(bool ok, nlohmann::ordered_json value)>;
    void handle_page_message(const std::string& json_text);
    void settle(long id, bool ok, const nlohmann::ordered_json& value);
    void handle_facility(const std::string& facility, const std::string& method,
                         const nlohmann::ordered_json& args, Respond respond);
    void window_request(const std::string& method, Respond& respond);
    void create_window();
    void run_js(const std::string& script);
    // Event batching (main thread only): see `emit`.
    static constexpr long kEventBatchMs = 8;
    std::string take_pending_events();
    void flush_events();

    ShellConfig config_;
    const app::CommandTable& table_;
    app::State& state_;
    app::HttpScope http_scope_;
    std::string token_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<TrayIcon> tray_;
    std::optional<app::LauncherUpdate> pending_update_;
    struct Press {
        unsigned button = 1;
        int root_x = 0, root_y = 0;
        unsigned time = 0;
    } last_press_;
    std::vector<std::string> pending_events_;
    std::size_t pending_progress_ = SIZE_MAX; // index of the batch's "progress_info", if any
    unsigned events_flush_source_ = 0;
    long long last_events_flush_us_ = 0;
};

} // namespace vh::shell
