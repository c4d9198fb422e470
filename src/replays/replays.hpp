#pragma once
// Match replays: waiting until the community service has one, downloading it
// into the game's replay folder, and the local files' status and removal.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "app/host.hpp"
#include "app/state.hpp"
#include "core/result.hpp"

namespace vh::replays {

struct LocalReplayStatus {
    std::int32_t match_id = 0;
    bool exists = false;
    std::optional<std::string> filename;
    std::optional<std::string> path;
    std::optional<std::uint64_t> size;

    bool operator==(const LocalReplayStatus&) const = default;
};

// Sleeps one pass of the retry window: a second in the program, shorter in tests.
using PassSleeper = std::function<void()>;
void sleep_one_second();

struct ReplayDownloadConfig {
    std::string community_url; // the replay URL is this + "/api/replays/<id>"
    PassSleeper sleep_pass = sleep_one_second;
};

inline constexpr int retry_window_passes = 20;

// "<id>.qvr"
std::string replay_file_name(std::int32_t match_id);
std::string replay_url(std::string_view community_url, std::int32_t match_id);

// The replay folder, created with its parents when missing.
Result<std::filesystem::path> ensure_replay_dir_path();
// Removes what killed downloads left in the replay folder ("<id>.qvr.tmp-<digits>")
// unless a running download holds it; anything else in the folder stays.
void remove_stale_replay_temporaries(const std::filesystem::path& dir);
// Called as each sweep of leftovers begins (tests hold it there). Empty: nothing is called.
void observe_sweeps(std::function<void()> observer);
// "progress_info" {"pending", 0, 0}; a failed send is ignored.
void emit_pending_payload(app::EventSink* events);
// 20 passes of: cancelled? then sleep a pass. "CANCELLED" when the flag is raised.
Result<> wait_for_retry_window(const app::CancelFlag& cancel, const PassSleeper& sleep_pass);
// Whether a download error says the replay is not there yet (status 500).
bool is_pending_download_error(std::string_view error);
// One availability check: true when ready, false when pending (status 500);
// "CANCELLED" soon after the flag is raised, also while the server keeps silent.
Result<bool> replay_download_is_ready(const std::string& url, const app::CancelFlag& cancel);
// Checks until the replay is ready, waiting a retry window after each "pending".
Result<> wait_for_replay_download(const std::string& url, app::EventSink* events,
                                  const app::CancelFlag& cancel, const PassSleeper& sleep_pass);

// Waits for the replay of `match_id` and downloads it; answers the file's path.
Result<std::string> download_replay_file(app::State& state, app::EventSink* events, std::int32_t match_id,
                                         const ReplayDownloadConfig& config);

Result<std::vector<LocalReplayStatus>> get_local_replay_status(std::span<const std::int32_t> match_ids);

// Deletes the replay file that the last component of `filename` names.
Result<> delete_local_replay(std::string_view filename);

void register_replay_commands(app::CommandTable& table);

} // namespace vh::replays
