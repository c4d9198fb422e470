#pragma once
// Reading /proc for the start-up figures. A process may end while its files are read,
// so any line may be missing, cut short or empty: every reader answers nothing then.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vh::procfs {

struct Stat {
    int parent_pid = 0;
    std::uint64_t start_ticks = 0; // clock ticks after boot
};

// The text of /proc/<pid>/stat: "pid (comm) state ppid ... starttime ...". The command
// name may itself hold spaces and ")", so fields are counted after the last ")".
std::optional<Stat> parse_stat(std::string_view text);
// The number of kB after `key` (such as "VmHWM:") in the text of /proc/<pid>/status.
std::optional<std::uint64_t> parse_status_kb(std::string_view text, std::string_view key);
// Seconds since boot, the first number of /proc/uptime.
std::optional<double> parse_uptime(std::string_view text);

// The whole of /proc/<path> ("uptime", "42/stat"); nothing when it cannot be read.
std::optional<std::string> read(std::string_view path);

} // namespace vh::procfs
