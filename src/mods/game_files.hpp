#pragma once
// Mod files found in the game folder (scan, unknown-file detection, import into a
// mod folder), the text of mod files for the editor, and file hashes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "core/result.hpp"
#include "mods/file_ops.hpp"
#include "mods/ledgers.hpp"
#include "mods/records.hpp"

namespace vh::mods {

// SHA-256 of a file's bytes as 64 lower-case hexadecimal digits.
Result<std::string> sha256_file(const std::filesystem::path& path);
Result<std::string> hash_file(const std::string& path);

Result<std::vector<ScannedModFile>> scan_game_mods(const app::State& state, std::string_view profile);
// The game folder's mod files that "mods.json" neither accounts for nor ignores.
Result<std::vector<UnknownModFile>> detect_unknown_mods(const app::State& state, std::string_view profile);
// Moves the named files from the game folder into a new mod folder. A file whose
// original could not be removed once copied stays in the game, is not imported, and
// the answer tells so; when that leaves no file the import fails.
Result<Noticed<std::vector<InstalledModFile>>>
import_mod_files(const app::State& state, std::string_view profile, std::string_view mod_id,
                 const std::vector<std::string>& filenames, const FileOps& ops = system_file_ops());
Result<std::string> read_mod_file_content(const app::State& state, std::string_view profile,
                                          std::string_view mod_id, std::string_view filename);
// Writes the text to the mod folder's file (and first to its load-order copy in the
// game folder when the file is enabled there); answers the new hash.
Result<Noticed<std::string>> write_mod_file_content(const app::State& state, std::string_view profile,
                                                    std::string_view mod_id, std::string_view filename,
                                                    std::string_view content, std::uint32_t load_order,
                                                    bool is_enabled, const FileOps& ops = system_file_ops());

} // namespace vh::mods
