#include "replays/replays.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "build_config.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "game/replay_paths.hpp"
#include "game/utils.hpp"

namespace vh::replays {

namespace stdfs = std::filesystem;

void sleep_one_second() {
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::string replay_file_name(std::int32_t match_id) {
    return std::to_string(match_id) + ".qvr";
}

std::string replay_url(std::string_view community_url, std::int32_t match_id) {
    return std::string(community_url) + "/api/replays/" + std::to_string(match_id);
}

Result<stdfs::path> ensure_replay_dir_path() {
    auto dir = TRY(game::get_replay_dir_path());
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    if (ec) return fail(enrich_io_error("Failed to create replay directory.", ec));
    return dir;
}

namespace {
constexpr std::string_view replay_temp_tag = ".tmp-";

std::function<void()> sweep_observer;

bool all_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}
} // namespace

void observe_sweeps(std::function<void()> observer) {
    sweep_observer = std::move(observer);
}

void remove_stale_replay_temporaries(const stdfs::path& dir) {
    if (auto observer = sweep_observer) observer();
    std::set<std::string> replays; // "<id>.qvr" of every leftover seen
    std::error_code ec;
    for (stdfs::directory_iterator it(dir, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        auto tag = name.find(".qvr.tmp-");
        if (tag == std::string::npos) continue;
        std::string_view id = std::string_view(name).substr(0, tag);
        if (id.starts_with('-')) id.remove_prefix(1); // match ids may be negative
        if (!all_digits(id) || !all_digits(std::string_view(name).substr(tag + 9))) continue;
        replays.insert(name.substr(0, tag + 4));
    }
    // Only files that no running download holds locked go.
    for (const auto& replay : replays)
        fs::remove_stale_temporaries(dir / replay, replay_temp_tag);
}

void emit_pending_payload(app::EventSink* events) {
    game::emit_progress(events, {"pending", 0, 0});
}

Result<> wait_for_retry_window(const app::CancelFlag& cancel, const PassSleeper& sleep_pass) {
    for (int pass = 0; pass < retry_window_passes; ++pass) {
        if (game::cancelled(cancel)) return fail("CANCELLED");
        sleep_pass();
    }
    return {};
}

bool is_pending_download_error(std::string_view error) {
    return error.find("HTTP status 500") != std::string_view::npos;
}

Result<bool> replay_download_is_ready(const std::string& url, const app::CancelFlag& cancel) {
    http::Client client;
    http::Request request;
    request.url = url;
    long status = 0;
    bool was_cancelled = false;
    http::StreamHandler handler;
    handler.on_head = [&](const http::ResponseHead& head) {
        status = head.status;
        return false; // the status is all this check needs
    };
    handler.should_stop = [&] { return was_cancelled = game::cancelled(cancel); };
    auto head = client.stream(request, handler);
    if (was_cancelled) return fail("CANCELLED");
    if (!head && !head.error().stopped) {
        return fail("Failed to check replay availability for `" + url + "`.\n" + head.error().detail);
    }
    if (status >= 200 && status <= 299) return true;
    if (status == 500) return false;
    return fail("Replay availability check failed with HTTP status " + std::to_string(status) + " for `" +
                url + "`.");
}

Result<> wait_for_replay_download(const std::string& url, app::EventSink* events,
                                  const app::CancelFlag& cancel, const PassSleeper& sleep_pass) {
    for (;;) {
        if (game::cancelled(cancel)) return fail("CANCELLED");
        if (TRY(replay_download_is_ready(url, cancel))) return {};
        emit_pending_payload(events);
        TRY(wait_for_retry_window(cancel, sleep_pass));
    }
}

// Downloads under a temporary name beside the replay and renames it over the
// replay only when the whole file arrived: a cut-short or empty download never
// shows up as a replay, and a good replay stays until its new copy is complete.
// The temporary file stays locked while the download runs, so that the sweep of
// leftovers (the next download, the replay list) never takes a live one for stale.
Result<> download_into_place(const std::string& url, const stdfs::path& destination, app::EventSink* events,
                             const app::CancelFlag& cancel) {
    stdfs::path temp;
    int lock_fd = -1;
    for (int attempt = 0; lock_fd < 0; ++attempt) {
        temp = destination;
        temp += std::string(replay_temp_tag) + std::to_string(std::random_device{}());
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 16) continue;
            return fail(
                enrich_io_error("Failed to create file `" + text::utf8_lossy(temp.native()) + "`.", errno));
        }
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // A sweep may have taken the file between open and lock: then make another.
        struct stat opened {
        }, named{};
        if (::fstat(fd, &opened) == 0 && ::lstat(temp.c_str(), &named) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
            lock_fd = fd;
        } else {
            ::close(fd);
            if (attempt >= 16)
                return fail("Failed to create file `" + text::utf8_lossy(temp.native()) + "`.");
        }
    }
    auto done = game::download(url, temp, events, cancel);
    // On disk before it takes the replay's name, and the name on disk after: a crash
    // never leaves a replay that is empty or half there, nor loses a finished one.
    auto save_failed = [&](const std::error_code& ec) {
        return fail(enrich_io_error(
            "Failed to save replay file `" + text::utf8_lossy(destination.native()) + "`.", ec));
    };
    if (done && ::fsync(lock_fd) != 0) done = save_failed(std::error_code(errno, std::generic_category()));
    if (done && ::rename(temp.c_str(), destination.c_str()) != 0)
        done = save_failed(std::error_code(errno, std::generic_category()));
    if (done) {
        if (auto synced = fs::sync_folder(destination.parent_path()); !synced)
            done = save_failed(synced.error());
    }
    if (!done) ::unlink(temp.c_str()); // removed while still locked
    ::close(lock_fd);
    return done;
}

Result<std::string> download_replay_file(app::State& state, app::EventSink* events, std::int32_t match_id,
                                         const ReplayDownloadConfig& config) {
    app::CancelFlag cancel;
    stdfs::path destination;
    std::string url;
    {
        // Held while the folder is made, never across a network wait.
        auto lock = state.read_lock();
        cancel = state.inner().cancel_flag;
        cancel->exchange(false);
        auto dir = TRY(ensure_replay_dir_path());
        remove_stale_replay_temporaries(dir);
        destination = dir / replay_file_name(match_id);
        url = replay_url(config.community_url, match_id);
    }
    for (;;) {
        TRY(wait_for_replay_download(url, events, cancel, config.sleep_pass));
        auto done = download_into_place(url, destination, events, cancel);
        if (done) return text::utf8_lossy(destination.native());
        if (!is_pending_download_error(done.error())) return fail(done.error());
        // Announced but not servable yet: wait as for a pending replay, then check again.
        emit_pending_payload(events);
        TRY(wait_for_retry_window(cancel, config.sleep_pass));
    }
}

Result<std::vector<LocalReplayStatus>> get_local_replay_status(std::span<const std::int32_t> match_ids) {
    auto dir = TRY(game::get_replay_dir_path());
    struct stat st {};
    bool dir_readable = ::stat(dir.c_str(), &st) == 0;
    if (dir_readable) remove_stale_replay_temporaries(dir);
    std::vector<LocalReplayStatus> out;
    out.reserve(match_ids.size());
    for (auto id : match_ids) {
        LocalReplayStatus status{id};
        if (dir_readable) {
            auto name = replay_file_name(id);
            auto candidate = dir / name;
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                status.exists = true;
                status.filename = name;
                status.path = text::utf8_lossy(candidate.native());
                status.size = static_cast<std::uint64_t>(st.st_size);
            }
        }
        out.push_back(std::move(status));
    }
    return out;
}

Result<> delete_local_replay(std::string_view filename) {
    auto path = TRY(game::resolve_replay_file(filename));
    if (::unlink(path.c_str()) != 0) {
        return fail(enrich_io_error("Failed to delete replay file `" + text::utf8_lossy(path.native()) + "`.",
                                    errno));
    }
    return {};
}

namespace {

app::Json optional_json(const auto& value) {
    if (!value) return nullptr;
    return *value;
}

} // namespace

void register_replay_commands(app::CommandTable& table) {
    table.add_async(
        "download_replay_file",
        [](app::CommandContext& ctx, const app::Args& a) -> Result<app::Json> {
            auto match_id = TRY(a.required<std::int32_t>("matchId"));
            return TRY(download_replay_file(ctx.state, &ctx.host, match_id, {build::community_url}));
        },
        /*waits_for_init=*/true);

    // On a worker: the sweep of leftovers and the look at each file wait for the
    // replays folder, which may be slow to answer.
    table.add_sync_on_worker("get_local_replay_status",
                             [](app::CommandContext&, const app::Args& a) -> Result<app::Json> {
                                 auto ids = TRY(a.required<std::vector<std::int32_t>>("matchIds"));
                                 auto statuses = TRY(get_local_replay_status(ids));
                                 app::Json out = app::Json::array();
                                 for (const auto& s : statuses) {
                                     out.push_back({{"matchId", s.match_id},
                                                    {"exists", s.exists},
                                                    {"filename", optional_json(s.filename)},
                                                    {"path", optional_json(s.path)},
                                                    {"size", optional_json(s.size)}});
                                 }
                                 return out;
                             });

    table.add_sync("delete_local_replay", [](app::CommandContext&, const app::Args& a) -> Result<app::Json> {
        auto filename = TRY(a.required<std::string>("filename"));
        TRY(delete_local_replay(filename));
        return nullptr;
    });
}

} // namespace vh::replays
