#pragma once
// A file of the launcher's own that other programs of the user open by its path (the
// tray icon): written where nobody else can put anything in its way.
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vh::fs {

// The user's own folders for such a file, in order: `app_id` under the cache folder,
// then under the runtime folder ($XDG_RUNTIME_DIR). Those that are unknown are left out.
std::vector<std::filesystem::path> private_folders(std::string_view app_id);

// Writes `bytes` as `name` into the first of `folders` that is the user's alone: made
// with mode 0700 when missing, and taken only when it is a folder (not a link) of the
// user's that nobody else may write into. The file is created exclusively under a
// temporary name in that folder and renamed into place. What already stands at `name`
// is replaced only when it is a regular file of the user's (an earlier copy); a link or
// anything else is left as it is, and the next folder is tried. When no folder will do,
// a fresh private folder made under `scratch` (mkdtemp) takes the file. Answers its path.
Result<std::filesystem::path> write_private_file(std::span<const std::filesystem::path> folders,
                                                 const std::filesystem::path& scratch, std::string_view name,
                                                 std::string_view bytes);

} // namespace vh::fs
