#include "shell/startup_metrics.hpp"

#include <dirent.h>
#include <webkit2/webkit2.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vh::shell {
namespace {

double uptime_seconds() {
    std::ifstream f("/proc/uptime");
    double up = 0;
    f >> up;
    return up;
}

double start_seconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    auto close = line.rfind(')');
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) rest >> field; // field 22: start time in clock ticks
    return std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long status_kb(int pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return 0;
}

int parent_of(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

} // namespace

void print_startup_metrics() {
    int self = getpid();
    long total = status_kb(self, "VmHWM:");
    // Web and network processes are children of this one.
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            int pid = std::atoi(e->d_name);
            if (pid > 0 && pid != self && parent_of(pid) == self) total += status_kb(pid, "VmHWM:");
        }
        closedir(d);
    }
    double ms = (uptime_seconds() - start_seconds(self)) * 1000.0;
    std::printf("first-paint-ms=%.0f peak-rss-kb=%ld\n", ms, total);
    std::fflush(stdout);
}

void report_first_paint(WebKitWebView* view, WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler(content, "vhbench");
    g_signal_connect(content, "script-message-received::vhbench",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                         print_startup_metrics();
                         _exit(0);
                     }),
                     nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         const char* js = "requestAnimationFrame(() => requestAnimationFrame(() => "
                                          "window.webkit.messageHandlers.vhbench.postMessage('painted')))";
                         webkit_web_view_evaluate_javascript(v, js, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
                     }),
                     nullptr);
}

} // namespace vh::shell
