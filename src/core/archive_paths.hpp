#pragma once
// Where an archive entry's path and its symbolic links lead, below the destination
// (the calling thread's working folder while unpacking).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh::archive::paths {

// The non-empty names of a slash-separated path.
std::vector<std::string_view> components(std::string_view path);

// "a/./b/" -> "a/b"; nothing for absolute paths or ".." components. An entry that
// names the destination itself ("./") normalises to "".
std::optional<std::string> normalise_entry_path(std::string_view path);

// Follows `target` from the folder `at` (names below the destination) as the kernel
// would, through the links already unpacked, and answers whether it stays inside.
bool stays_inside(std::vector<std::string>& at, std::string_view target, int& links_left);

// Whether the symbolic link `target`, placed at `path`, leads somewhere inside.
bool link_stays_inside(std::string_view path, std::string_view target);

// The target of `path` when it is a symbolic link on disk that leads out; nothing otherwise.
std::optional<std::string> leading_out(const std::string& path);

} // namespace vh::archive::paths
