#pragma once
// Counting a zip's entries before the archive reader sees it: the reader loads the
// whole central directory into memory (a record per entry) before it answers the
// first entry, so a bound on the count must come first.
#include <cstdint>
#include <optional>

namespace vh::archive {

// The records of the central directory that the reader would load, walked from the
// end record the way the reader finds and follows them, counting stops once past
// `limit` (so the answer is at most limit + 1). Nothing when the archive has no
// usable end record: the reader then streams the local headers one at a time, and
// counting them as they come bounds it instead.
std::optional<std::uint64_t> zip_directory_records(int fd, std::uint64_t limit);

} // namespace vh::archive
