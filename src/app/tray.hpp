#pragma once
// The tray menu model, its event handling and the tray commands. The shell turns
// the model into a real menu and reports chosen item ids back.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host.hpp"

namespace vh::app {

class CommandTable;

struct TrayItem {
    enum class Kind { Item, Submenu, Separator };
    Kind kind = Kind::Item;
    std::string id; // empty for submenus and separators
    std::string text;
    bool enabled = true;
    std::optional<bool> checked; // set for items that show a check mark state
    std::vector<TrayItem> children;
};

struct TrayMenu {
    std::vector<TrayItem> items;
    const TrayItem* find(std::string_view id) const;
};

// Process-wide tray state.
std::string native_language();
void set_native_language(std::string language);
bool notifications_enabled();

TrayMenu build_tray_menu(std::string_view language, bool notifications_enabled);
// The menu for the current native language and notifications flag.
TrayMenu build_tray_menu();

// Which play item a profile or channel names: "play_stable", "play_nightly", "play_legacy".
std::optional<std::string> play_item_for(std::string_view profile);

// Tray events, on the main thread.
void on_tray_icon_clicked(Host& host);
void on_tray_item_chosen(Host& host, std::string_view id);

void register_tray_commands(CommandTable& table);

} // namespace vh::app
