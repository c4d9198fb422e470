/*
 * Connects the web view to the native side. A page message is checked against the per-process
 * token, then either dispatched to the command table or handled as a shell facility. Each answer
 * is posted to the main thread and delivered by settle, preceded by any events still waiting.
 * Events from any thread are queued on the main thread and flushed in batches, with at most one
 * flush timer pending. Ending the process goes through leave, which runs the exit hook once,
 * flushes the logs and exits without static destructors.
 */
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <openssl/rand.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <utility>

#include "app/core_commands.hpp"
#include "app/log_sink.hpp"
#include "app/page_http.hpp"
#include "app/tray.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "shell/dialogs.hpp"
#include "shell/main_queue.hpp"
#include "shell/notifications.hpp"
#include "shell/single_instance.hpp"
#include "shell/tray_icon.hpp"
#include "shell/web_view.hpp"

namespace vh::shell {

using OJson = nlohmann::ordered_json;

namespace {

// 24 bytes from OpenSSL's generator, written as lowercase hex; the page must echo this value in
// every message.
std::string random_token() {
    unsigned char bytes[24];
    RAND_bytes(bytes, sizeof bytes);
    return text::hex_lower(bytes, sizeof bytes);
}

std::string dump(const OJson& v) {
    // Invalid UTF-8 is written as replacement characters instead of throwing, so one bad byte in a
    // payload cannot break an answer or an event.
    return v.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

// Any unknown name, "info" included, maps to Info.
app::LogLevel level_from(const std::string& s) {
    if (s == "error") return app::LogLevel::Error;
    if (s == "warn") return app::LogLevel::Warn;
    if (s == "debug") return app::LogLevel::Debug;
    if (s == "trace") return app::LogLevel::Trace;
    return app::LogLevel::Info;
}

// What the composition asked to run before the process exits; set once by the shell.
std::function<void()> before_exit;

[[noreturn]] void leave(int status) {
    // exchange empties the hook before calling it, so the hook runs at most once, whether run
    // returns or leave is called, even from inside the hook.
    if (auto last = std::exchange(before_exit, nullptr)) last();
    // Workers may still run: leave without static destructors, after the log is on disk.
    if (auto* log = app::LogSink::instance()) log->flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips atexit handlers and static destructors, which is why both output streams are
    // flushed by hand first.
    _exit(status);
}

} // namespace

Shell::Shell(ShellConfig config, const app::CommandTable& table, app::State& state)
    : config_(std::move(config)), table_(table), state_(state),
      http_scope_(config_.community_url, config_.master_url), token_(random_token()) {
    // The hook is kept in a file-level variable so that leave, which has no Shell, can reach it.
    before_exit = config_.before_exit;
}

Shell::~Shell() = default;

// Builds the tray and the window, then blocks in the GTK main loop; the exit hook runs here only
// if the loop returns.
int Shell::run(const app::TrayMenu& initial_menu) {
    tray_ = std::make_unique<TrayIcon>(
        config_.app_identifier, config_.product_name,
        [this](std::string_view id) { app::on_tray_item_chosen(*this, id); },
        [this] { app::on_tray_icon_clicked(*this); });
    tray_->set_menu(initial_menu);
    create_window();
    gtk_main();
    if (auto last = std::exchange(before_exit, nullptr)) last();
    return 0;
}

void Shell::create_window() {
    // These lambdas capture this, so the window calls back into this Shell for as long as it
    // exists.
    WebViewCallbacks callbacks;
    callbacks.on_message = [this](const std::string& text) { on_page_message(text); };
    callbacks.on_close_request = [this] { return on_close_request(); };
    callbacks.on_destroyed = [this] { on_window_destroyed(); };
    callbacks.on_button_press = [this](unsigned b, int x, int y, unsigned t) {
        remember_button_press(b, x, y, t);
    };
    WebViewOptions options;
    options.title = config_.product_name;
    options.width = config_.width;
    options.height = config_.height;
    options.min_width = config_.min_width;
    options.min_height = config_.min_height;
    options.app_identifier = config_.app_identifier;
    options.bridge_token = token_;
    options.automation = config_.automation;
    auto created = create_main_window(options, std::move(callbacks));
    window_ = created.window;
    view_ = created.view;
}

void Shell::run_js(const std::string& script) {
    // After the window is destroyed view_ is null, and scripts are dropped.
    if (!view_) return;
    // No result callback is given, so script errors never come back to the native side.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// Runs on the main thread; the "&&" guard skips the call on a page where the bridge is absent.
void Shell::settle(long id, bool ok, const OJson& value) {
    // Events sent before this answer reach the page before it, in the same script.
    run_js(take_pending_events() + "window.__VH_IPC_NATIVE__&&window.__VH_IPC_NATIVE__.settle(" +
           std::to_string(id) + "," + (ok ? "true" : "false") + "," + dump(value) + ")");
}

// A download sends an event per received chunk, thousands a second; one script
// evaluation each would keep the page from drawing. Events are therefore handed to
// the page in batches, at most one every kEventBatchMs, in the order they were sent;
// a command's answer takes the waiting batch along first. Within a batch only the
// newest "progress_info" is kept: it is a snapshot of the running operation (its
// counts are totals so far), and the page applies at most one per 25 ms anyway.
void Shell::emit(std::string_view event, const OJson& payload) {
    // The call text is built on the caller's thread; only the queueing runs on the main thread, so
    // pending_events_ and the flush timer are touched only there.
    std::string call = "window.__VH_IPC_NATIVE__&&window.__VH_IPC_NATIVE__.event(" +
                       dump(OJson(std::string(event))) + "," + dump(payload) + ");";
    bool snapshot = event == "progress_info";
    post_to_main([this, call = std::move(call), snapshot] {
        // Example: with [progress A, chunk, progress B] pending, B's arrival blanks entry 0 and
        // sets pending_progress_ to 2, so only B is delivered, still after the chunk; blanked
        // entries add nothing when the batch is joined.
        if (snapshot) {
            if (pending_progress_ < pending_events_.size()) pending_events_[pending_progress_].clear();
            pending_progress_ = pending_events_.size();
        }
        pending_events_.push_back(std::move(call));
        // A flush is already scheduled and will take this event along.
        if (events_flush_source_ != 0) return;
        // Microseconds left until the next batch may go; when the last flush was kEventBatchMs or
        // more ago, the batch goes out at once.
        gint64 due = last_events_flush_us_ + kEventBatchMs * 1000 - g_get_monotonic_time();
        if (due <= 0) {
            flush_events();
            return;
        }
        // The delay is rounded up to whole milliseconds, for example 12,300 µs becomes 13 ms, so
        // the timer never fires before the batch window ends.
        events_flush_source_ = g_timeout_add(
            static_cast<guint>((due + 999) / 1000),
            +[](gpointer self) -> gboolean {
                auto* shell = static_cast<Shell*>(self);
                shell->events_flush_source_ = 0;
                shell->flush_events();
                return G_SOURCE_REMOVE;
            },
            this);
    });
}

std::string Shell::take_pending_events() {
    // A scheduled flush is cancelled because its events go out with this script.
    if (events_flush_source_ != 0) {
        g_source_remove(events_flush_source_);
        events_flush_source_ = 0;
    }
    std::string script;
    for (const auto& call : pending_events_)
        script += call;
    pending_events_.clear();
    // SIZE_MAX marks that no progress event is pending, so the next one blanks nothing.
    pending_progress_ = SIZE_MAX;
    return script;
}

void Shell::flush_events() {
    std::string script = take_pending_events();
    // An empty batch leaves the batch window where it was.
    if (script.empty()) return;
    // The next batch window is measured from this flush.
    last_events_flush_us_ = g_get_monotonic_time();
    run_js(script);
}

void Shell::run_on_main(std::function<void()> fn) {
    post_to_main(std::move(fn));
}

void Shell::set_tray_menu(const app::TrayMenu& menu) {
    if (tray_) tray_->set_menu(menu);
}

void Shell::set_tray_item_enabled(std::string_view id, bool enabled) {
    if (tray_) tray_->set_item_enabled(id, enabled);
}

void Shell::show_notification(const std::string& title, const std::string& body) {
    char exe[4096];
    // readlink does not terminate the text, so the string is built from n; the icon is the
    // executable's file name, or a fixed name when the link cannot be read.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string icon =
        n > 0 ? std::filesystem::path(std::string(exe, static_cast<std::size_t>(n))).filename().string()
              : std::string("vornhold2-launcher");
    show_desktop_notification(config_.product_name, icon, title, body);
}

void Shell::show_main_window() {
    if (!window_) return;
    gtk_widget_show(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
}

void Shell::quit(int status) {
    leave(status);
}

bool Shell::on_close_request() {
    // Returning false lets the close go ahead; otherwise the window is only hidden, the process
    // keeps running, and show_main_window brings it back.
    if (app::UPDATING_LAUNCHER.load()) return false; // let it close; the process ends with it
    gtk_widget_hide(window_);
    return true;
}

void Shell::on_window_destroyed() {
    // The pointers are cleared first, so run_js and window requests do nothing while the process
    // ends.
    window_ = nullptr;
    view_ = nullptr;
    leave(0);
}

void Shell::remember_button_press(unsigned button, int root_x, int root_y, unsigned time) {
    last_press_ = {button, root_x, root_y, time};
}

void Shell::on_page_message(const std::string& text) {
    try {
        // parse does not throw here, but JSON access and the handlers may; anything thrown is
        // logged and the message is dropped.
        handle_page_message(text);
    } catch (const std::exception& e) {
        // A malformed message must never take the main loop down.
        if (auto* log = app::LogSink::instance()) log->write(app::LogLevel::Warn, "shell", e.what());
    }
}

void Shell::handle_page_message(const std::string& text) {
    // With exceptions turned off, bad JSON yields a discarded value instead of throwing.
    auto msg = OJson::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return;
    // Only the bridge script of the top frame knows the token.
    if (!msg.contains("token") || !msg["token"].is_string() || msg["token"].get<std::string>() != token_)
        return;
    // Without an integer id no answer could be matched to a request, so the message is ignored and
    // nothing is answered.
    if (!msg.contains("id") || !msg["id"].is_number_integer()) return;
    long id = msg["id"].get<long>();
    const OJson empty = OJson::object();
    // Missing or non-object args become an empty object, so handlers can look keys up without
    // further checks.
    const OJson& args = msg.contains("args") && msg["args"].is_object() ? msg["args"] : empty;
    std::string kind = msg.value("kind", "");
    if (kind == "invoke") {
        std::string command =
            msg.contains("command") && msg["command"].is_string() ? msg["command"].get<std::string>() : "";
        // The command's result may arrive on a worker thread; posting keeps settle, and the event
        // flush it carries, on the GTK thread. A message of any other kind gets no answer.
        table_.dispatch(command, args, app::CommandContext{*this, state_}, [this, id](Result<OJson> r) {
            bool ok = r.has_value();
            OJson value = ok ? std::move(*r) : OJson(r.error());
            post_to_main([this, id, ok, value = std::move(value)] { settle(id, ok, value); });
        });
    } else if (kind == "shell") {
        std::string facility = msg.value("facility", "");
        std::string method = msg.value("method", "");
        handle_facility(facility, method, args, [this, id](bool ok, OJson value) {
            post_to_main([this, id, ok, value = std::move(value)] { settle(id, ok, value); });
        });
    }
}

void Shell::window_request(const std::string& method, Respond& respond) {
    // Without a window every method fails, the queries included.
    if (!window_) return respond(false, "The window does not exist.");
    GtkWindow* w = GTK_WINDOW(window_);
    if (method == "maximize")
        gtk_window_maximize(w);
    else if (method == "unmaximize")
        gtk_window_unmaximize(w);
    else if (method == "isMaximized")
        return respond(true, static_cast<bool>(gtk_window_is_maximized(w)));
    else if (method == "isVisible")
        return respond(true, static_cast<bool>(gtk_widget_get_visible(window_)));
    else if (method == "minimize")
        gtk_window_iconify(w);
    else if (method == "unminimize")
        gtk_window_deiconify(w);
    else if (method == "show")
        gtk_widget_show(window_);
    else if (method == "hide")
        gtk_widget_hide(window_);
    else if (method == "close") {
        respond(true, nullptr); // answer first: closing may end the process
        gtk_window_close(w);
        return;
    } else if (method == "setFocus")
        gtk_window_present(w);
    else if (method == "startDragging") {
        // Uses the button press the view last reported, because a move drag needs a real press's
        // button, position and time.
        gtk_window_begin_move_drag(w, static_cast<gint>(last_press_.button), last_press_.root_x,
                                   last_press_.root_y, last_press_.time);
    } else
        return respond(false, "Unknown window request `" + method + "`.");
    respond(true, nullptr);
}

void Shell::handle_facility(const std::string& facility, const std::string& method, const OJson& args,
                            Respond respond) {
    // Facilities are tried in order; each branch returns once it answers, and anything unmatched
    // reaches the error at the end.
    if (facility == "window") return window_request(method, respond);
    if (facility == "os" && method == "type") return respond(true, "Linux");
    if (facility == "app" && method == "getVersion") return respond(true, config_.version);
    if (facility == "app" && method == "getName") return respond(true, config_.product_name);
    if (facility == "log" && method == "write") {
        std::string message =
            args.contains("message") && args["message"].is_string() ? args["message"].get<std::string>() : "";
        std::string location = args.contains("location") && args["location"].is_string()
                                   ? args["location"].get<std::string>()
                                   : "";
        if (args.contains("keyValues") && args["keyValues"].is_object()) {
            for (auto& [k, v] : args["keyValues"].items()) {
                // Each pair is appended as " key=value"; a value that is not a string is written
                // as JSON, so {"n":3} adds " n=3".
                message += " " + k + "=" + (v.is_string() ? v.get<std::string>() : dump(v));
            }
        }
        if (auto* log = app::LogSink::instance()) {
            log->write(level_from(args.value("level", "info")), location.empty() ? "webview" : location,
                       message);
        }
        return respond(true, nullptr);
    }
    if (facility == "shell" && method == "open") {
        std::string url =
            args.contains("url") && args["url"].is_string() ? args["url"].get<std::string>() : "";
        // Only URLs the app allows are handed to the desktop's default handler.
        if (!app::shell_open_allowed(url)) return respond(false, "The link `" + url + "` may not be opened.");
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
            std::string m = err ? err->message : "unknown error";
            g_clear_error(&err);
            return respond(false, "Failed to open the link: " + m);
        }
        return respond(true, nullptr);
    }
    if (facility == "dialog" && method == "open") {
        std::string title =
            args.contains("title") && args["title"].is_string() ? args["title"].get<std::string>() : "";
        std::string start = args.contains("defaultPath") && args["defaultPath"].is_string()
                                ? args["defaultPath"].get<std::string>()
                                : "";
        // The chooser answers later, on the main thread; a cancel answers success with null.
        pick_folder(window_ ? GTK_WINDOW(window_) : nullptr, title, start,
                    [respond](std::optional<std::string> path) {
                        respond(true, path ? OJson(*path) : OJson(nullptr));
                    });
        return;
    }
    if (facility == "http" && method == "fetch") {
        auto request = app::page_request_from_json(args);
        if (!request) return respond(false, request.error());
        // The fetch runs on a worker; the respond given by handle_page_message only posts to the
        // main thread, so the worker can call it.
        auto started = TaskRuntime::global().spawn([scope = http_scope_, req = std::move(*request), respond] {
            auto r = app::page_http_fetch(scope, req);
            if (r)
                respond(true, std::move(*r));
            else
                respond(false, r.error());
        });
        // If the runtime cannot take the task, its error is the answer, given at once.
        if (!started) respond(false, started.error());
        return;
    }
    if (facility == "updater" && method == "check") {
        auto started = TaskRuntime::global().spawn([this, respond] {
            auto r = app::check_launcher_update(config_.community_url, config_.version,
                                                config_.updater_public_key);
            // Back on the main thread, because pending_update_ is read and written only there.
            post_to_main([this, respond, r = std::move(r)] {
                if (!r) return respond(false, r.error());
                // Stored even when no update exists, so install after a check that found none
                // refuses.
                pending_update_ = *r;
                if (!*r) return respond(true, OJson{{"shouldUpdate", false}});
                const auto& u = **r;
                respond(true, OJson{{"shouldUpdate", true},
                                    {"manifest",
                                     {{"version", u.version}, {"date", u.pub_date}, {"body", u.notes}}}});
            });
        });
        if (!started) respond(false, started.error());
        return;
    }
    if (facility == "updater" && method == "install") {
        if (!pending_update_) return respond(false, "No update is available; check for one first.");
        std::filesystem::path launcher_dir;
        {
            // launcher_dir is copied out while the state's read lock is held.
            auto lock = state_.read_lock();
            launcher_dir = state_.inner().launcher_dir;
        }
        if (launcher_dir.empty()) return respond(false, "The launcher has not started up yet.");
        auto record = launcher_dir / std::string(app::update_record_name);
        auto started = TaskRuntime::global().spawn(
            [update = *pending_update_, key = config_.updater_public_key, record, respond] {
                auto r = app::install_launcher_update(update, app::running_program_path(), key, record);
                if (r)
                    respond(true, nullptr);
                else
                    respond(false, r.error());
            });
        if (!started) respond(false, started.error());
        return;
    }
    if (facility == "process" && method == "relaunch") {
        // The new process gets the single-instance name; this one keeps it when that fails.
        auto started = SingleInstance::relaunch(app::running_program_path().string());
        // On failure the log gets the error and the page gets the same error as its answer.
        if (!started) {
            if (auto* log = app::LogSink::instance())
                log->write(app::LogLevel::Error, "updater", started.error());
            return respond(false, started.error());
        }
        // leave does not return, so a successful relaunch sends no answer.
        leave(0);
    }
    if (facility == "process" && method == "exit") {
        // The exit code comes from args when it is an integer, otherwise 0; no answer is sent.
        leave(args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0);
    }
    if (config_.automation && facility == "test") {
        // Test automation only: read and drive the tray, which a test cannot click.
        if (method == "trayMenu") {
            // Holding the lambda in a std::function captured by reference lets it call itself for
            // nested submenus.
            std::function<OJson(const std::vector<app::TrayItem>&)> conv =
                [&](const std::vector<app::TrayItem>& items) {
                    OJson out = OJson::array();
                    for (const auto& i : items) {
                        OJson o{{"id", i.id}, {"text", i.text}, {"enabled", i.enabled}};
                        if (i.checked) o["checked"] = *i.checked;
                        if (!i.children.empty()) o["children"] = conv(i.children);
                        out.push_back(o);
                    }
                    return out;
                };
            return respond(true, OJson{{"backend", tray_->backend()}, {"items", conv(tray_->menu().items)}});
        }
        if (method == "screenshot") {
            // The window as the X server shows it, saved as PNG.
            std::string path = args.value("path", "");
            if (!window_ || path.empty()) return respond(false, "No window to capture.");
            GdkWindow* gw = gtk_widget_get_window(window_);
            GdkPixbuf* pb =
                gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
            // Capture may yield no pixbuf; the file counts as saved only when there is a pixbuf
            // and the PNG write succeeds.
            bool saved = pb && gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
            if (pb) g_object_unref(pb);
            return saved ? respond(true, nullptr) : respond(false, "The window could not be captured.");
        }
        if (method == "trayChoose") {
            std::string id = args.value("id", "");
            // The request is answered before the item is acted on; an id of "quit" is answered but
            // not carried out.
            respond(true, nullptr);
            if (id != "quit") app::on_tray_item_chosen(*this, id);
            return;
        }
    }
    // Also reached by unknown test methods, and by every test request when automation is off.
    respond(false, "Unknown shell facility `" + facility + "." + method + "`.");
}

} // namespace vh::shell
