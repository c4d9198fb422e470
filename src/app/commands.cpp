#include "app/commands.hpp"

#include "app/core_commands.hpp"
#include "app/credential_crypto.hpp"
#include "app/tray.hpp"
#include "game/game_commands.hpp"

namespace vh::app {

CommandTable make_command_table() {
    CommandTable table;
    register_core_commands(table);
    register_tray_commands(table);
    register_crypto_commands(table);
    game::register_game_commands(table);
    return table;
}

} // namespace vh::app
