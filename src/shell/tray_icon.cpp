/*
 * Shows the application's tray icon and its menu through an indicator library opened with dlopen,
 * or through a GtkStatusIcon when no such library loads. The constructor writes the icon to a
 * private PNG file, picks one of the two backends and records its name in backend_. set_menu turns
 * an app::TrayMenu model into GTK widgets with build, hands them to the indicator if there is one,
 * and keeps both the widget tree in menu_ and a copy of the model in model_. Until set_menu is
 * called, neither backend has a menu to show. set_item_enabled changes the model and the live
 * widgets together, so menu() reports what the user sees.
 */
#include "shell/tray_icon.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include "app/app_info.hpp"
#include "app/log_sink.hpp"
#include "core/private_file.hpp"
#include "shell/icons.hpp"

// GtkStatusIcon and its calls are deprecated in GTK 3, so deprecation warnings are silenced for
// the whole file.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace vh::shell {
namespace {

// The few indicator entry points we need, resolved at run time.
struct IndicatorApi {
    // The pointer types follow the library's C signatures, with the indicator object as void* so
    // no indicator header is needed; the int arguments take the category and status constants
    // declared below.
    void* (*new_indicator)(const gchar*, const gchar*, int) = nullptr;
    void (*set_status)(void*, int) = nullptr;
    void (*set_menu)(void*, GtkMenu*) = nullptr;
    void (*set_icon_full)(void*, const gchar*, const gchar*) = nullptr;
    void (*set_title)(void*, const gchar*) = nullptr;
    void (*set_secondary_activate_target)(void*, GtkWidget*) = nullptr;

    // Does the loading work at most once per process; later calls return the cached result. It
    // returns nullptr when neither library opens or when any of new_indicator, set_status and
    // set_menu is missing. The other three pointers are optional, and callers test each one before
    // use.
    static const IndicatorApi* load() {
        static IndicatorApi api;
        static bool tried = false;
        // After the first attempt, a non-null new_indicator is the only success flag, so a failed
        // load is never tried again.
        if (tried) return api.new_indicator ? &api : nullptr;
        tried = true;
        void* lib = nullptr;
        // The Ayatana library is tried first. The handle is never closed, so the resolved pointers
        // stay usable for the whole process.
        for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
            if ((lib = dlopen(name, RTLD_LAZY | RTLD_LOCAL))) break;
        }
        if (!lib) return nullptr;
        api.new_indicator = reinterpret_cast<decltype(api.new_indicator)>(dlsym(lib, "app_indicator_new"));
        api.set_status = reinterpret_cast<decltype(api.set_status)>(dlsym(lib, "app_indicator_set_status"));
        api.set_menu = reinterpret_cast<decltype(api.set_menu)>(dlsym(lib, "app_indicator_set_menu"));
        api.set_icon_full = reinterpret_cast<decltype(api.set_icon_full)>(dlsym(lib, "app_indicator_set_icon_full"));
        api.set_title = reinterpret_cast<decltype(api.set_title)>(dlsym(lib, "app_indicator_set_title"));
        api.set_secondary_activate_target = reinterpret_cast<decltype(api.set_secondary_activate_target)>(
            dlsym(lib, "app_indicator_set_secondary_activate_target"));
        // Clearing new_indicator marks the whole API as unusable, both for this call and for every
        // later call through the check above.
        if (!api.new_indicator || !api.set_status || !api.set_menu) api.new_indicator = nullptr;
        return api.new_indicator ? &api : nullptr;
    }
};

// These are passed as the int arguments of new_indicator and set_status in place of the library's
// enums.
constexpr int category_application_status = 0;
constexpr int status_active = 1;

// The icon as a PNG file that the indicator service opens by its path: written into a
// folder of the user's alone, never through a link nor under a fixed name in a shared
// folder (see fs::write_private_file). "" when it could not be written.
std::string write_icon_png() {
    // The pixbuf borrows the RGBA bytes without a destroy function and is unreferenced right after
    // encoding, so the bytes only need to live until then; the rowstride is four bytes per pixel.
    const auto& px = tray_icon_rgba();
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(px.data(), GDK_COLORSPACE_RGB, TRUE, 8, tray_icon_size, tray_icon_size,
                                             tray_icon_size * 4, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    bool encoded = gdk_pixbuf_save_to_buffer(pb, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pb);
    auto* log = app::LogSink::instance();
    if (!encoded) {
        if (log)
            log->write(app::LogLevel::Warn, "tray",
                       std::string("Failed to draw the tray icon: ") + (error ? error->message : "unknown error"));
        g_clear_error(&error);
        return {};
    }
    // Copies the encoded PNG into a std::string so the GLib buffer can be freed at once.
    std::string bytes(buffer, size);
    g_free(buffer);
    std::error_code ec;
    auto scratch = std::filesystem::temp_directory_path(ec);
    // temp_directory_path reports failure through ec when no usable directory is found; /tmp is
    // then used as the scratch base.
    if (ec) scratch = "/tmp";
    auto written =
        fs::write_private_file(fs::private_folders(app::app_identifier), scratch, "tray-icon.png", bytes);
    if (!written) {
        if (log)
            log->write(app::LogLevel::Warn, "tray", "Failed to write the tray icon.\n" + written.error());
        return {};
    }
    // Returns the path that write_private_file reports, which both backends then open.
    return written->string();
}

} // namespace

// If the icon could not be written, icon_path_ is "" and the chosen backend is still created, with
// that empty path.
TrayIcon::TrayIcon(std::string id, std::string title, ItemHandler on_item, ClickHandler on_click)
    : on_item_(std::move(on_item)), on_click_(std::move(on_click)) {
    icon_path_ = write_icon_png();
    if (const auto* api = IndicatorApi::load()) {
        // id names the indicator, and the category constant marks it as an application status
        // item.
        indicator_ = api->new_indicator(id.c_str(), icon_path_.c_str(), category_application_status);
        if (api->set_icon_full) api->set_icon_full(indicator_, icon_path_.c_str(), title.c_str());
        if (api->set_title) api->set_title(indicator_, title.c_str());
        // The indicator becomes active here without a menu; set_menu attaches one later.
        api->set_status(indicator_, status_active);
        backend_ = "appindicator";
    } else {
        GtkStatusIcon* icon = gtk_status_icon_new_from_file(icon_path_.c_str());
        gtk_status_icon_set_title(icon, title.c_str());
        gtk_status_icon_set_tooltip_text(icon, title.c_str());
        // Unary plus turns each captureless lambda into a plain function pointer for G_CALLBACK.
        // `this` goes in as user data, so the TrayIcon must stay at one address while the status
        // icon can emit. A left click goes straight to on_click_.
        g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                             static_cast<TrayIcon*>(self)->on_click_();
                         }),
                         this);
        g_signal_connect(icon, "popup-menu",
                         G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                             auto* t = static_cast<TrayIcon*>(self);
                             // A right click shows the current menu at the pointer; before the
                             // first set_menu, menu_ is null and nothing opens.
                             if (t->menu_) gtk_menu_popup_at_pointer(GTK_MENU(t->menu_), nullptr);
                         }),
                         this);
        status_icon_ = icon;
        backend_ = "status-icon";
    }
}

// Builds one menu level and recurses into children for submenus. Separators get no id and no
// handler. An item whose checked value is set becomes a check item. Every plain item stores its id
// both as the widget name and as "vh-id" data, which is freed with the widget and read back on
// activation and by set_item_enabled.
GtkWidget* TrayIcon::build(const std::vector<app::TrayItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
        GtkWidget* w = nullptr;
        switch (item.kind) {
        case app::TrayItem::Kind::Separator: w = gtk_separator_menu_item_new(); break;
        case app::TrayItem::Kind::Submenu:
            w = gtk_menu_item_new_with_label(item.text.c_str());
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build(item.children));
            break;
        case app::TrayItem::Kind::Item:
            if (item.checked) {
                w = gtk_check_menu_item_new_with_label(item.text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), *item.checked);
            } else {
                w = gtk_menu_item_new_with_label(item.text.c_str());
            }
            gtk_widget_set_sensitive(w, item.enabled);
            gtk_widget_set_name(w, item.id.c_str());
            g_object_set_data_full(G_OBJECT(w), "vh-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                                 auto* t = static_cast<TrayIcon*>(self);
                                 if (t->rebuilding_) return; // setting a check mark emits "activate" too
                                 const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "vh-id"));
                                 // Copies the id so on_item_ gets a string_view over storage that
                                 // stays valid for the call; missing data gives "".
                                 std::string copy = id ? id : "";
                                 t->on_item_(copy);
                             }),
                             this);
            break;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    // Shows every item, including those in submenus built by the recursion, before the menu goes
    // to a backend.
    gtk_widget_show_all(menu);
    return menu;
}

// rebuilding_ is set around build so that no "activate" emitted while the widgets are set up
// reaches on_item_. The new menu is then handed over, and the old one is destroyed last.
void TrayIcon::set_menu(const app::TrayMenu& model) {
    rebuilding_ = true;
    GtkWidget* menu = build(model.items);
    rebuilding_ = false;
    model_ = model;
    if (indicator_) {
        const auto* api = IndicatorApi::load();
        // The indicator looks for its middle-click item in each new menu, climbing from the
        // item to the menu's attach widget; an item of the old, unattached menu ends that
        // climb in gtk_widget_get_parent(NULL). So the old item is let go first.
        if (api->set_secondary_activate_target) api->set_secondary_activate_target(indicator_, nullptr);
        api->set_menu(indicator_, GTK_MENU(menu));
        // Middle click on the indicator opens the window, as close to a left click as indicators allow.
        if (api->set_secondary_activate_target) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
            // The first top-level child becomes the middle-click target, whatever its kind, so the
            // model's order decides what a middle click fires; an empty menu sets no target.
            if (children) api->set_secondary_activate_target(indicator_, GTK_WIDGET(children->data));
            g_list_free(children);
        }
    }
    // The old menu is destroyed only after the indicator has the new one, so the indicator never
    // holds a destroyed menu.
    if (menu_) gtk_widget_destroy(menu_);
    // Sinking the floating reference makes menu_ the owner until the next set_menu destroys it.
    menu_ = g_object_ref_sink(menu);
}

void TrayIcon::set_item_enabled(std::string_view id, bool enabled) {
    // A std::function is used so the lambda can call itself. The model search stops at the first
    // Item with the id in depth-first order, while the widget walk below updates every widget that
    // carries it.
    std::function<bool(std::vector<app::TrayItem>&)> update = [&](std::vector<app::TrayItem>& items) {
        for (auto& i : items) {
            if (i.kind == app::TrayItem::Kind::Item && i.id == id) {
                i.enabled = enabled;
                return true;
            }
            if (update(i.children)) return true;
        }
        return false;
    };
    update(model_.items);
    // Before the first set_menu there are no widgets, only the model.
    if (!menu_) return;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* m) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(m));
        for (GList* l = children; l; l = l->next) {
            GtkWidget* w = GTK_WIDGET(l->data);
            const char* wid = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "vh-id"));
            // Separators and submenu headers carry no "vh-id" and are skipped; std::string_view
            // compares directly with the C string.
            if (wid && id == wid) gtk_widget_set_sensitive(w, enabled);
            if (GTK_IS_MENU_ITEM(w)) {
                // Recurses into each submenu so nested items can be switched as well.
                if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) walk(sub);
            }
        }
        g_list_free(children);
    };
    walk(menu_);
}

} // namespace vh::shell

G_GNUC_END_IGNORE_DEPRECATIONS
