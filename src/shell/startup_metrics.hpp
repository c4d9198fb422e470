#pragma once
// Start-up figures for the benchmarks: milliseconds since the process started and
// the peak resident memory of this process and its web processes.
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace vh::shell {

// One line: "first-paint-ms=N peak-rss-kb=N child-processes=N " and `page`, what the
// page reported.
void print_startup_metrics(std::string_view page);
// Once the view's page has painted its first frame with the interface mounted, prints
// the figures with what it painted (the interface's script and the number of
// elements mounted); then again, the line starting "main-screen", once the splash has
// gone and the main screen has painted, and leaves.
void report_paints(WebKitWebView* view, WebKitUserContentManager* content);

} // namespace vh::shell
