#pragma once
// The system tray icon and its menu. The indicator library is loaded at run time
// (libayatana-appindicator3, else libappindicator3); without it, a GtkStatusIcon.
#include <functional>
#include <string>
#include <string_view>

#include "app/tray.hpp"

typedef struct _GtkWidget GtkWidget;

namespace vh::shell {

class TrayIcon {
public:
    using ItemHandler = std::function<void(std::string_view id)>;
    using ClickHandler = std::function<void()>;

    TrayIcon(std::string id, std::string title, ItemHandler on_item, ClickHandler on_click);
    // Replaces the whole menu.
    void set_menu(const app::TrayMenu& menu);
    void set_item_enabled(std::string_view id, bool enabled);
    // The menu as it stands now (for the test automation facility).
    const app::TrayMenu& menu() const { return model_; }
    std::string backend() const { return backend_; }

private:
    GtkWidget* build(const std::vector<app::TrayItem>& items);
    void* indicator_ = nullptr;
    void* status_icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
    app::TrayMenu model_;
    ItemHandler on_item_;
    ClickHandler on_click_;
    std::string backend_;
    std::string icon_path_;
    bool rebuilding_ = false;
};

} // namespace vh::shell
