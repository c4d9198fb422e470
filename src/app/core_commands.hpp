#pragma once
#include <atomic>

namespace vh::app {

class CommandTable;

// Set once a launcher self-update begins; the close handler then lets the window close.
extern std::atomic<bool> UPDATING_LAUNCHER;

// cancel_task, is_initialized, set_updating_launcher, webview_healthy
void register_core_commands(CommandTable& table);

} // namespace vh::app
