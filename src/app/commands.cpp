#include "app/commands.hpp"

#include "app/core_commands.hpp"
#include "app/credential_crypto.hpp"
#include "app/tray.hpp"

namespace vh::app {

CommandTable make_command_table() {
    CommandTable table;
    register_core_commands(table);
    register_tray_commands(table);
    register_crypto_commands(table);
    return table;
}

} // namespace vh::app
