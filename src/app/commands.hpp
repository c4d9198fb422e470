#pragma once
#include "app/command_table.hpp"

namespace vh::app {

// The full command table: every subsystem registers its rows here.
CommandTable make_command_table();

} // namespace vh::app
