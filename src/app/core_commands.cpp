/*
 * Registers four small commands: raising the state's cancel flag, reporting the loaded settings'
 * initialized value, setting UPDATING_LAUNCHER, and a health check that just answers null.
 */
#include "app/core_commands.hpp"

#include "app/command_table.hpp"

namespace vh::app {

std::atomic<bool> UPDATING_LAUNCHER{false};

void register_core_commands(CommandTable& table) {
    table.add_sync("cancel_task", [](CommandContext& ctx, const Args&) -> Result<Json> {
        auto lock = ctx.state.read_lock();
        ctx.state.inner().cancel_flag->exchange(true);
        return nullptr;
    });
    // Because it waits for init, dispatch holds it on a worker until the first init opens the
    // gate, so it reads settings that init has already loaded.
    table.add_async(
        "is_initialized",
        [](CommandContext& ctx, const Args&) -> Result<Json> {
            auto lock = ctx.state.read_lock();
            return ctx.state.inner().settings.initialized;
        },
        /*waits_for_init=*/true);
    table.add_sync("set_updating_launcher", [](CommandContext&, const Args&) -> Result<Json> {
        UPDATING_LAUNCHER.store(true);
        return nullptr;
    });
    table.add_sync("webview_healthy", [](CommandContext&, const Args&) -> Result<Json> { return nullptr; });
}

} // namespace vh::app
