#pragma once
// Copying mods and maps from their mod folders into the game, finding the copies
// again to remove them, and removing mod folders.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "core/result.hpp"
#include "mods/file_ops.hpp"
#include "mods/ledgers.hpp"

namespace vh::mods {

// Every command here that did its work answers, beside its result, what it tells the
// player (a copy left because the player changed it, a replaced file back under
// another name); a failure's text tells that too, before the error.

// Copies the mod's ".qvz" files (under their ordered names) and ".xml" files into the
// game folder, only those named in `filenames` when given. Answers the ".xml" names
// whose copy replaced a file already there.
Result<Noticed<std::vector<std::string>>> enable_mod(const app::State& state, std::string_view profile,
                                                     std::string_view mod_id, std::uint32_t load_order,
                                                     const std::optional<std::vector<std::string>>& filenames,
                                                     const FileOps& ops = system_file_ops());
Result<Noticed<std::vector<std::string>>> enable_mod_file(const app::State& state, std::string_view profile,
                                                          std::string_view mod_id, std::string_view filename,
                                                          std::uint32_t load_order,
                                                          const FileOps& ops = system_file_ops());
// Removes the mod's copies from the game folder, all or none. Copies that another
// recorded mod has under its own load-order name are left to it; the game's base
// archive is never touched.
Result<Notice> disable_mod(const app::State& state, std::string_view profile, std::string_view mod_id,
                           const FileOps& ops = system_file_ops());
// Removes the copies of one of the mod's files; an archive's copies under another
// recorded mod's load-order name are that mod's and stay.
Result<Notice> disable_mod_file(const app::State& state, std::string_view profile, std::string_view mod_id,
                                std::string_view filename, const FileOps& ops = system_file_ops());
Result<Notice> enable_map(const app::State& state, std::string_view profile, std::string_view mod_id,
                          const FileOps& ops = system_file_ops());
Result<Notice> disable_map(const app::State& state, std::string_view profile, std::string_view mod_id,
                           const FileOps& ops = system_file_ops());
Result<Notice> uninstall_mod(const app::State& state, std::string_view profile, std::string_view mod_id,
                             const FileOps& ops = system_file_ops());
Result<Notice> uninstall_map(const app::State& state, std::string_view profile, std::string_view mod_id,
                             const FileOps& ops = system_file_ops());
// Removes the mod folder; copies the ledger still names for the mod in the game (and
// maps) folder go first, as disabling takes them, except an imported mod's: those
// are the player's files and are handed over to them where they are.
Result<Notice> delete_mod_files(const app::State& state, std::string_view profile, std::string_view mod_id,
                                const FileOps& ops = system_file_ops());

} // namespace vh::mods
