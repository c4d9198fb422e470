#pragma once
// Verification and removal of an installed build, guided by its manifest.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "game/manifest.hpp"

namespace vh::game {

// Removes every empty folder below `folder`, deepest first; `folder` itself stays.
// Symbolic links are never followed; failures are ignored.
void remove_empty_dirs(const std::filesystem::path& folder);

// Deletes base/rel when it is a file or a link reached without passing through a
// symbolic link; failures are ignored.
void remove_listed_file(const std::filesystem::path& base, std::string_view rel);

// GET of the manifest with a fresh client, with the verification's error texts.
Result<Manifest> fetch_manifest(const std::string& url);

// The remote manifest, else the game folder's own "manifest.json", else nothing.
std::optional<Manifest> fetch_or_load_manifest(const std::string& url,
                                               const std::filesystem::path& game_folder);

} // namespace vh::game
