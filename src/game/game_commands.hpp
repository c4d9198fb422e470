#pragma once
// The game commands' rows in the command table.
#include <functional>
#include <string_view>

#include "app/command_table.hpp"
#include "core/result.hpp"

namespace vh::app {
// Fills the shared state: folders, settings, the temporary folder, detected versions.
// Opens the state's init gate when it ends, whatever the outcome.
Result<> init(State& state);
void register_init_command(CommandTable& table);
// Called by `init` once it has taken the temporary folder for emptying, before what
// the folder held goes (tests start a download there). Empty: nothing is called.
void observe_temp_emptying(std::function<void()> observer);
// Called by `init` before each step of taking the temporary folder ("note" its new
// name, "make" it, "swap" it in, "move" the old one inside it, "empty" the old one).
void observe_temp_steps(std::function<void(std::string_view)> observer);
} // namespace vh::app

namespace vh::game {
// Every game command, `init` among them.
void register_game_commands(app::CommandTable& table);
} // namespace vh::game
