#pragma once
#include "app/command_table.hpp"

namespace vh::mods {

// The mods and maps commands: `download_mod_file` as a task, every other one
// answered from a worker under the lock of its profile's game folder.
void register_mods_commands(app::CommandTable& table);

} // namespace vh::mods
