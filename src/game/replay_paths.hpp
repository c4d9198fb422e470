#pragma once
// Where the game keeps its replays, and the path the game understands for one.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vh::game {

// ~/.vornhold2/game/replays (not created, not checked).
Result<std::filesystem::path> get_replay_dir_path();

// The existing ".qvr" file (any ASCII case) that the last component of `name`
// denotes inside the replay folder.
Result<std::filesystem::path> resolve_replay_file(std::string_view name);

// The leading ASCII digits of a file stem.
std::string extract_match_id_from_name(std::string_view stem);

// "~/replays/<match id>.qvr" for an existing replay file.
Result<std::string> resolve_replay_launch_path(std::string_view name);

} // namespace vh::game
