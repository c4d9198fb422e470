#pragma once
// Verification and removal of an installed build, guided by its manifest.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "game/manifest.hpp"

namespace vh::game {

// Removes every empty folder below `folder`, deepest first; `folder` itself stays.
// Symbolic links are never followed; failures are ignored.
void remove_empty_dirs(const std::filesystem::path& folder);

// Deletes base/rel when it is a file or a link reached without passing through a
// symbolic link. Answers the system error of a removal that failed, 0 otherwise
// (removed, missing, or not the launcher's to remove).
int remove_listed_file(const std::filesystem::path& base, std::string_view rel);

// Removes the folders on the way to each of `removed` (paths relative to `base`)
// and each of `folders`, deepest first, when they are empty and reached without a
// symbolic link: the folders a removal emptied, never another empty folder of the player.
void remove_emptied_folders(const std::filesystem::path& base, const std::vector<std::string>& removed,
                            const std::set<std::string>& folders);

// The prefix that turns a path below the game folder into one below the install
// folder: "" or the game's sub-folder followed by "/".
std::string game_folder_prefix(const std::filesystem::path& install_dir,
                               const std::filesystem::path& game_folder);

// GET of the manifest with a fresh client, with the verification's error texts.
Result<Manifest> fetch_manifest(const std::string& url);

} // namespace vh::game
