#pragma once
// Installed-version detection and the release queries.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vh::game {

// The last four-part version (first part 1 to 9) found in the bytes, read as UTF-8
// with invalid sequences replaced; \d and \b have their Unicode meaning.
std::optional<std::string> scan_binary_for_version(std::string_view bytes);

// The first "[a.b.c.d]" in the first 20 lines of a console log text.
std::optional<std::string> scan_console_log(std::string_view text);

// The game's files read whole from the player's folders; a larger one counts as
// unreadable (a log that size is not worth scanning, a change log that size is not one).
inline constexpr std::size_t console_log_max_bytes = 64u << 20;
inline constexpr std::size_t changelog_max_bytes = 16u << 20;

// A version file is a few bytes; a larger answer is refused rather than held.
inline constexpr std::size_t version_max_bytes = 64u << 10;

// GET of the channel's version file, trimmed. A status outside 200 to 299 fails.
Result<std::string> fetch_remote_version(const std::string& url);

// HEAD request; the "last-modified" header when present and plain ASCII.
Result<std::optional<std::string>> fetch_last_modified(const std::string& url);

} // namespace vh::game
