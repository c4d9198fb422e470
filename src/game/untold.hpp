#pragma once
// What the ledger of an install folder notes for the player to hear of (files moved
// to a visible name, hidden files no record explains), as the game commands answer
// it, and the mark that it was told.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "game/profile.hpp"
#include "ledger/ledger.hpp"

namespace vh::game {

// The notes as the page reads them: paths below the game folder (`prefix`, as
// game_folder_prefix gives it, taken off).
ChangedFile changed_file(const ledger::Ledger::MovedOut& moved, std::string_view prefix);
SetAsideFile set_aside_file(const ledger::Ledger::Stray& stray, std::string_view prefix);

// Once the answer that names them was handed over (app::after_answer), records the
// notes at `paths` as told. The ledger stays open until then, so no command opens it
// in between; outside a command it only closes.
void tell_once_answered(std::shared_ptr<ledger::Ledger> ledger, std::vector<std::string> paths);

} // namespace vh::game
