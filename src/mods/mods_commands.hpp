#pragma once
#include "app/command_table.hpp"

namespace vh::mods {

// The mods and maps commands: every one synchronous on the main thread except
// `download_mod_file`.
void register_mods_commands(app::CommandTable& table);

} // namespace vh::mods
