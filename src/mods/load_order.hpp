#pragma once
// Renaming a mod's game archives in the game folder when its place in the load
// order changes, or back to their plain names.
#include <cstdint>
#include <string_view>

#include "app/state.hpp"
#include "core/result.hpp"
#include "mods/file_ops.hpp"
#include "mods/ledgers.hpp"

namespace vh::mods {

// The regular files directly in the mod folder whose lower-cased names end in
// ".qvz", in listing order; empty when the folder cannot be read.
std::vector<std::string> mod_archives(const stdfs::path& mod_folder);

// Every archive present under its name for `old_order` (or the legacy name) goes to
// its name for `new_order`. No rename replaces a file; a failed or refused rename
// undoes the earlier ones.
Result<Notice> reorder_mod(const app::State& state, std::string_view profile, std::string_view mod_id,
                           std::uint32_t old_order, std::uint32_t new_order,
                           const FileOps& ops = system_file_ops());
// Every archive present under its name for `load_order` goes back to its plain name
// and, for an imported mod, every copy is handed over to the player; what the copies
// replaced comes back beside them, and the answer tells under which names. A copy
// waiting under another mod's copy waits on as the player's file, comes back when
// that copy goes, and the answer says so.
Result<Notice> restore_mod_filenames(const app::State& state, std::string_view profile,
                                     std::string_view mod_id, std::uint32_t load_order,
                                     const FileOps& ops = system_file_ops());

// "Cannot <verb> '<name>': the file is locked by another process." and the advice.
std::string locked_file_error(std::string_view verb, std::string_view name, const std::error_code& ec);
// A rename refused because another file already has the target's name.
std::string name_taken_error(std::string_view source, std::string_view target);
// What the player can do about a plain name another file holds.
std::string name_taken_advice(std::string_view name);
// A rename refused because the target is the game's own base archive.
std::string base_archive_error(std::string_view source, std::string_view target);

} // namespace vh::mods
