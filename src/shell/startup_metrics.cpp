/*
 * Prints start-up figures when the page has painted: once a load finishes, injected script posts a
 * message on the first painted frame after the interface mounts and again once the splash is gone.
 * Each message prints the time since process start, the summed peak resident memory of this
 * process and its direct children, and the page's description. The "main-screen" message ends the
 * process after printing.
 */
#include "shell/startup_metrics.hpp"

#include <dirent.h>
#include <webkit2/webkit2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/procfs.hpp"

namespace vh::shell {
namespace {

std::uint64_t peak_rss_kb(int pid) {
    auto status = procfs::read(std::to_string(pid) + "/status");
    // VmHWM is the peak resident set in kB; a process that is gone, or lacks the field, adds 0.
    return status ? procfs::parse_status_kb(*status, "VmHWM:").value_or(0) : 0;
}

std::optional<procfs::Stat> stat_of(int pid) {
    auto text = procfs::read(std::to_string(pid) + "/stat");
    return text ? procfs::parse_stat(*text) : std::nullopt;
}

} // namespace

void print_startup_metrics(std::string_view page) {
    int self = getpid();
    std::uint64_t total = peak_rss_kb(self);
    int children = 0;
    // Web and network processes are children of this one. Any of them may end
    // while /proc is read; it then simply does not count.
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            // Non-numeric entries such as "self" give 0 from atoi and are skipped; only direct
            // children count, not their children.
            int pid = std::atoi(e->d_name);
            if (pid <= 0 || pid == self) continue;
            if (auto st = stat_of(pid); st && st->parent_pid == self) {
                total += peak_rss_kb(pid);
                ++children;
            }
        }
        closedir(d);
    }
    auto uptime = procfs::read("uptime");
    auto up = uptime ? procfs::parse_uptime(*uptime) : std::nullopt;
    auto own = stat_of(self);
    if (!up || !own) {
        std::fprintf(stderr, "start-up figures unavailable: /proc could not be read\n");
        return;
    }
    // start_ticks counts clock ticks since boot and uptime seconds since boot: 250 ticks at 100 Hz
    // is 2.5 s, so an uptime of 3.1 s prints first-paint-ms=600.
    double started = static_cast<double>(own->start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    // The %.* precision is needed because a string_view is not null-terminated.
    std::printf("first-paint-ms=%.0f peak-rss-kb=%llu child-processes=%d %.*s\n", (*up - started) * 1000.0,
                static_cast<unsigned long long>(total), children, static_cast<int>(page.size()), page.data());
    std::fflush(stdout);
}

void report_paints(WebKitWebView* view, WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler(content, "vhbench");
    g_signal_connect(content, "script-message-received::vhbench",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                         gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                         const std::string page = text ? text : "";
                         g_free(text);
                         print_startup_metrics(page);
                         // The first message, with an empty prefix, only prints; the main-screen
                         // one exits at once, skipping all cleanup.
                         if (page.starts_with("main-screen")) _exit(0);
                     }),
                     nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                         // Every finished load, a reload included, injects the script again.
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         // The first frame painted after the interface has mounted, then the first
                         // once the splash has gone, and what each holds.
                         const char* js = R"JS((function () {
  const painted = (what) => requestAnimationFrame(() => requestAnimationFrame(() => {
    const root = document.getElementById('root');
    const script = document.querySelector('script[type=module]');
    window.webkit.messageHandlers.vhbench.postMessage(what +
      'root-elements=' + root.getElementsByTagName('*').length +
      ' script=' + (script ? new URL(script.src).pathname : 'none'));
  }));
  (function mounted() {
    const root = document.getElementById('root');
    if (!root || !root.childElementCount) return requestAnimationFrame(mounted);
    painted('');
    (function main() {
      if (document.querySelector('[data-testid=splash]')) return requestAnimationFrame(main);
      painted('main-screen ');
    })();
  })();
})())JS";
                         // The script polls each animation frame until #root has children, then
                         // until the splash element is gone; the nested requestAnimationFrame
                         // reports only in the frame after the one that rendered the change.
                         webkit_web_view_evaluate_javascript(v, js, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
                     }),
                     nullptr);
}

} // namespace vh::shell
