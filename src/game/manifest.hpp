#pragma once
// The game's file manifest, "manifest.json": every file with its SHA-256 and size.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace vh::game {

struct ManifestFile {
    std::string sha256; // 64 lower-case hexadecimal digits, compared as text
    std::uint64_t size = 0;
};

struct Manifest {
    std::string version;
    // Relative paths as written ("/" or "\" separators), the later of duplicate keys winning.
    std::vector<std::pair<std::string, ManifestFile>> files;
};

// Reads a manifest. Records may come as objects or as arrays; fields named twice
// and missing fields fail with the JSON reader's message, line and column. A file
// path that is absolute or has empty, "." or ".." components (with either
// separator) or a NUL refuses the whole manifest, so no caller can be led outside
// the game folder.
Result<Manifest> parse_manifest(std::string text);

// A manifest is held in memory whole; larger ones are refused.
inline constexpr std::size_t manifest_max_bytes = 32u << 20;

// A folder's own "manifest.json". Only a regular file is read (a FIFO of that
// name would block the reader for ever), and only one that parses as the game's
// manifest counts: a web project's "manifest.json" does not.
struct LocalManifest {
    enum class State { Missing, NotRegular, NotTheGames, Valid } state = State::Missing;
    std::optional<Manifest> manifest; // when Valid
};
LocalManifest read_local_manifest(const std::filesystem::path& file);

} // namespace vh::game
