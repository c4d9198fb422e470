/*
 * Builds the tray menu model from process-wide state, and handles tray events and page commands
 * that change that state. The current language, the notifications flag and the play items' enabled
 * states live in globals here. Each change rebuilds the whole menu and hands it to the host; a
 * play-enable update also changes its single item directly. Language and play state share one
 * mutex, and the notifications flag is atomic. Labels come from the translation table, falling
 * back to the key itself.
 */
#include "app/tray.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include "app/command_table.hpp"
#include "app/native_translations.hpp"

namespace vh::app {
namespace {

// Guards both current_language and play_enabled.
std::mutex language_mutex;
std::string current_language = "en";
std::atomic<bool> NOTIFICATIONS_ENABLED{true};
// Enabled state of the three play items, kept across rebuilds so that a language
// change does not grey out Play for an installed game.
std::map<std::string, bool, std::less<>> play_enabled;

std::string text(std::string_view language, std::string_view key) {
    auto t = lookup_translation(language, key);
    // A missing translation shows the key, such as "tray.open", rather than an empty label.
    return t ? *t : std::string(key);
}

// checked stays empty for plain items; only the language and notifications items set it.
TrayItem item(std::string id, std::string label, bool enabled = true, std::optional<bool> checked = {}) {
    TrayItem i;
    i.id = std::move(id);
    i.text = std::move(label);
    i.enabled = enabled;
    i.checked = checked;
    return i;
}

TrayItem submenu(std::string label, std::vector<TrayItem> children) {
    TrayItem i;
    i.kind = TrayItem::Kind::Submenu;
    i.text = std::move(label);
    i.children = std::move(children);
    return i;
}

TrayItem separator() {
    TrayItem i;
    i.kind = TrayItem::Kind::Separator;
    return i;
}

// Depth-first search. Submenus and separators have empty ids, so they are searched inside but
// never returned.
const TrayItem* find_in(const std::vector<TrayItem>& items, std::string_view id) {
    for (const auto& i : items) {
        if (i.kind == TrayItem::Kind::Item && i.id == id) return &i;
        if (const auto* found = find_in(i.children, id)) return found;
    }
    return nullptr;
}

// The host always receives a complete new menu, never a patch of single items.
void rebuild(Host& host) { host.set_tray_menu(build_tray_menu()); }

} // namespace

const TrayItem* TrayMenu::find(std::string_view id) const { return find_in(items, id); }

std::string native_language() {
    std::lock_guard lock(language_mutex);
    return current_language;
}

void set_native_language(std::string language) {
    std::lock_guard lock(language_mutex);
    current_language = std::move(language);
}

bool notifications_enabled() { return NOTIFICATIONS_ENABLED.load(); }

// When lang is one of the six codes, exactly one language item is checked; otherwise none is. The
// play items start disabled here, and the overload without arguments restores their stored states.
TrayMenu build_tray_menu(std::string_view lang, bool notifications) {
    static constexpr std::pair<std::string_view, std::string_view> languages[] = {
        {"en", "English"}, {"es", "Español"}, {"de", "Deutsch"}, {"fr", "Français"}, {"pt", "Português"}, {"ru", "Русский"}};
    std::vector<TrayItem> language_items;
    for (auto [code, name] : languages) {
        // on_tray_item_chosen strips the lang_ prefix again to recover the code.
        language_items.push_back(item("lang_" + std::string(code), std::string(name), true, code == lang));
    }
    TrayMenu menu;
    menu.items = {
        item("show", text(lang, "tray.open")),
        submenu(text(lang, "tray.play"),
                {item("play_stable", text(lang, "tray.community_edition"), false),
                 item("play_nightly", text(lang, "tray.beta_test_client"), false),
                 item("play_legacy", text(lang, "tray.legacy_client"), false)}),
        separator(),
        submenu(text(lang, "tray.settings"),
                {submenu(text(lang, "tray.language"), std::move(language_items)),
                 item("notifications", text(lang, "tray.notifications"), true, notifications)}),
        separator(),
        item("quit", text(lang, "tray.quit")),
    };
    return menu;
}

TrayMenu build_tray_menu() {
    // The menu is built before language_mutex is taken, because native_language locks the same
    // non-recursive mutex.
    TrayMenu menu = build_tray_menu(native_language(), notifications_enabled());
    std::lock_guard lock(language_mutex);
    // Only the children of top-level items are searched, which is where the three play items sit.
    for (auto& top : menu.items) {
        for (auto& child : top.children) {
            auto it = play_enabled.find(child.id);
            if (it != play_enabled.end()) child.enabled = it->second;
        }
    }
    return menu;
}

// Two profile names map to each of the stable and nightly items. An unknown profile gives no item,
// and set_tray_play_enabled then does nothing.
std::optional<std::string> play_item_for(std::string_view profile) {
    if (profile == "latest" || profile == "stable") return "play_stable";
    if (profile == "beta" || profile == "nightly") return "play_nightly";
    if (profile == "legacy") return "play_legacy";
    return std::nullopt;
}

void on_tray_icon_clicked(Host& host) { host.show_main_window(); }

// Unknown ids do nothing. The play items emit latest, beta and legacy, which play_item_for maps
// back to the same items.
void on_tray_item_chosen(Host& host, std::string_view id) {
    if (id == "show") {
        host.show_main_window();
    } else if (id == "quit") {
        host.quit(0);
    } else if (id == "play_stable") {
        host.emit("tray-play", "latest");
    } else if (id == "play_nightly") {
        host.emit("tray-play", "beta");
    } else if (id == "play_legacy") {
        host.emit("tray-play", "legacy");
    } else if (id == "notifications") {
        bool now = !NOTIFICATIONS_ENABLED.load();
        NOTIFICATIONS_ENABLED.store(now);
        // The menu is rebuilt before the event is emitted, so the check mark already matches the
        // value the page receives.
        rebuild(host);
        host.emit("notifications-toggled", now);
    } else if (id.starts_with("lang_")) {
        // Any id starting with lang_ is accepted, and the code is not compared with the six listed
        // languages.
        std::string code(id.substr(5));
        set_native_language(code);
        rebuild(host);
        host.emit("tray-language-changed", code);
    }
}

void register_tray_commands(CommandTable& table) {
    // Any string is stored; with a code outside the six, no language item is checked.
    table.add_sync("set_locale", [](CommandContext& ctx, const Args& args) -> Result<Json> {
        auto locale = TRY(args.required<std::string>("locale"));
        set_native_language(locale);
        rebuild(ctx.host);
        return nullptr;
    });
    table.add_sync("show_notification", [](CommandContext& ctx, const Args& args) -> Result<Json> {
        auto title = TRY(args.required<std::string>("title"));
        auto body = TRY(args.required<std::string>("body"));
        ctx.host.show_notification(title, body);
        return nullptr;
    });
    table.add_sync("set_tray_play_enabled", [](CommandContext& ctx, const Args& args) -> Result<Json> {
        auto profile = TRY(args.required<std::string>("profile"));
        auto enabled = TRY(args.required<bool>("enabled"));
        // The stored state is kept for later rebuilds, and the live item is changed directly,
        // without a full rebuild now.
        if (auto id = play_item_for(profile)) {
            {
                std::lock_guard lock(language_mutex);
                play_enabled[*id] = enabled;
            }
            ctx.host.set_tray_item_enabled(*id, enabled);
        }
        return nullptr;
    });
    table.add_sync("set_tray_notifications_label", [](CommandContext& ctx, const Args& args) -> Result<Json> {
        auto enabled = TRY(args.required<bool>("enabled"));
        // This sets the flag rather than toggling it. Unlike the tray's own toggle, it emits no
        // notifications-toggled event.
        NOTIFICATIONS_ENABLED.store(enabled);
        rebuild(ctx.host);
        return nullptr;
    });
    table.add_sync("get_os", [](CommandContext&, const Args&) -> Result<Json> { return "linux"; });
}

} // namespace vh::app
