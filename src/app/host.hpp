#pragma once
// What the window shell offers the application core. The core never includes GTK;
// tests hand in a fake host.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vh::app {

struct TrayMenu;

// Sends a named event to every window of the page. Callable from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

class Host : public EventSink {
public:
    // Runs `fn` on the main thread (soon, never inline).
    virtual void run_on_main(std::function<void()> fn) = 0;
    // Main thread only: replaces the tray's whole menu.
    virtual void set_tray_menu(const TrayMenu& menu) = 0;
    // Main thread only: enables or disables one item of the current menu.
    virtual void set_tray_item_enabled(std::string_view id, bool enabled) = 0;
    // Hands a desktop notification to the session bus; the outcome is ignored.
    virtual void show_notification(const std::string& title, const std::string& body) = 0;
    // Shows, unminimizes and focuses the window "main"; failures are ignored.
    virtual void show_main_window() = 0;
    // Ends the process at once.
    [[noreturn]] virtual void quit(int status) = 0;
};

} // namespace vh::app
