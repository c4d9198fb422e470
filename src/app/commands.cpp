/*
 * Builds the one command table the app uses by passing a fresh CommandTable through each
 * subsystem's registrar in turn and returning it.
 */
#include "app/commands.hpp"

#include "account/ms_auth.hpp"
#include "app/core_commands.hpp"
#include "app/credential_crypto.hpp"
#include "app/tray.hpp"
#include "game/game_commands.hpp"
#include "mods/mods_commands.hpp"
#include "replays/replays.hpp"
#include "server_browser/servers.hpp"

namespace vh::app {

CommandTable make_command_table() {
    CommandTable table;
    // Order matters only on a shared name: add replaces an existing row, so the later registrar's
    // row wins.
    register_core_commands(table);
    register_tray_commands(table);
    register_crypto_commands(table);
    game::register_game_commands(table);
    account::register_account_commands(table);
    replays::register_replay_commands(table);
    server_browser::register_server_browser_commands(table);
    mods::register_mods_commands(table);
    return table;
}

} // namespace vh::app
