#pragma once
// Start-up figures for the benchmarks: milliseconds since the process started and
// the peak resident memory of this process and its web processes.
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace vh::shell {

void print_startup_metrics();
// Once the view's page has painted its first frame, prints the figures and leaves.
void report_first_paint(WebKitWebView* view, WebKitUserContentManager* content);

} // namespace vh::shell
