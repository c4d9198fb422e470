// Replay downloads with the wait for availability, local status and deletion.
#include "replays/replays.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "game/game_fixture.hpp"

// Every fsync(2) of the test binary passes through here, on to the system's. While a
// test watches, each call is noted with what its descriptor names and whether the
// watched file holds its new bytes at that moment.
namespace {
// One fsync call as seen by the interposer: the path its descriptor resolves to (empty when the
// lookup failed) and whether the watched file held exactly the expected bytes at that moment.
struct SyncNote {
    std::string path;
    bool watched_file_in_place;
};
// Guards the notes and the watched name and bytes, since fsync can run on the download's threads
// while the test sets them up or reads them.
std::mutex sync_mutex;
std::vector<SyncNote> sync_notes;
// Read on every fsync without the mutex, so it is atomic; while it is false, calls go straight to
// the system's fsync and nothing is noted.
std::atomic<bool> sync_watching{false};
std::string sync_watched_file, sync_watched_bytes;
} // namespace

// Defined with C linkage in the test binary, this fsync is found before the C library's; the
// library's own is looked up once through RTLD_NEXT and every call ends there.
extern "C" int fsync(int fd) {
    using Real = int (*)(int);
    // A function-local static, so the dlsym lookup happens once, and its initialisation is
    // thread-safe.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
    if (sync_watching) {
        char target[4096];
        auto link = "/proc/self/fd/" + std::to_string(fd);
        // readlink writes no terminating NUL and returns -1 on failure, so the note is built from
        // the returned length, with an empty path when nothing was read.
        ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        std::error_code ec;
        std::lock_guard lock(sync_mutex);
        // The error_code overload keeps a missing file from throwing inside fsync. Syncing the
        // temporary file before the rename therefore notes false, and syncing the folder after the
        // rename notes true.
        bool in_place = std::filesystem::exists(sync_watched_file, ec) &&
                        vh::test::read_text(sync_watched_file) == sync_watched_bytes;
        sync_notes.push_back({n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "", in_place});
    }
    // Forwarded whether or not a note was taken, so the download's behaviour is the same with or
    // without the watch.
    return real(fd);
}

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;
using replays::LocalReplayStatus;

// The body every 200 answer carries; each downloaded file is compared against it.
const std::string replay_bytes = "QVR1 replay data of a match";

class ReplayTest : public GameFixture {
  protected:
    // Counts the sleeper's calls. It is atomic because downloads in several tests run on a worker
    // thread.
    std::atomic<int> passes{0};
    // The retry window's passes, counted and kept short.
    replays::PassSleeper fast_sleeper() {
        // Each pass stands in for one pause of the retry window: it counts and sleeps 1 ms, so
        // tests can check whole windows by multiples of retry_window_passes without waiting in
        // real time.
        return [this] {
            ++passes;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
    // Points each download at the local test server, with the counting sleeper.
    replays::ReplayDownloadConfig config() { return {server.base_url(), fast_sleeper()}; }

    // The folder under the fixture's temporary home where downloads are expected to land as
    // "<match>.qvr".
    stdfs::path replay_dir() const { return tmp.path() / "home/.vornhold2/game/replays"; }

    // Answers the replay URL of `match` with the given statuses in turn (the last one repeats);
    // 200 carries the replay.
    void serve_statuses(int match, std::vector<int> statuses) {
        // Shared, so every copy of the handler lambda advances one counter.
        auto calls = std::make_shared<std::atomic<std::size_t>>(0);
        server.handle("/api/replays/" + std::to_string(match), [calls, statuses](const HttpRequest&) {
            // fetch_add returns the old count, so call n answers statuses[n], clamped to the last
            // entry. With {500, 500, 500, 200}, calls 0 to 2 get 500 and call 3 and every later
            // one get 200.
            auto i = std::min(calls->fetch_add(1), statuses.size() - 1);
            if (statuses[i] == 200) return HttpResponse::text(200, replay_bytes);
            return HttpResponse::text(statuses[i], "not yet");
        });
    }

    // Payloads of the host's progress_info events whose state matches, kept in the order they were
    // recorded.
    std::vector<Json> payloads(const std::string& state_name) const {
        std::vector<Json> out;
        for (auto& e : events_named("progress_info"))
            if (e.payload["state"] == state_name) out.push_back(e.payload);
        return out;
    }

    // Runs a download against the fixture's state and host with the fast sleeper.
    Result<std::string> download(std::int32_t match) {
        return replays::download_replay_file(state, &host, match, config());
    }
};

// The first check finds the replay, so no retry window runs: zero passes and no pending notice.
TEST_F(ReplayTest, AReplayThatIsThereIsDownloadedWithoutPendingNotices) {
    serve_statuses(4711, {200});
    auto path = download(4711);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (replay_dir() / "4711.qvr").string());
    EXPECT_EQ(read_text(*path), replay_bytes);
    EXPECT_TRUE(payloads("pending").empty());
    EXPECT_FALSE(payloads("downloading").empty());
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(server.request_count("/api/replays/4711"), 2u); // the check, then the download
}

// A crash after the download never leaves an empty or partial replay under its name,
// nor loses its name: the file is flushed to disk before it is renamed into place,
// and the folder after.
TEST_F(ReplayTest, AReplayIsFlushedBeforeItTakesItsNameAndItsFolderAfter) {
    // The watched name and bytes are set under the mutex before the watch flag is raised, so an
    // fsync never sees them half set.
    serve_statuses(4720, {200});
    auto replay = replay_dir() / "4720.qvr";
    {
        std::lock_guard lock(sync_mutex);
        sync_notes.clear();
        sync_watched_file = replay.string();
        sync_watched_bytes = replay_bytes;
    }
    // Only the download's own fsyncs fall inside this window.
    sync_watching = true;
    auto path = download(4720);
    sync_watching = false;
    ASSERT_TRUE(path) << path.error();

    std::lock_guard lock(sync_mutex);
    // The file's flush must come from a descriptor on "<replay>.tmp-..." while the final name does
    // not yet hold the bytes, that is, before the rename.
    auto file_synced = std::find_if(sync_notes.begin(), sync_notes.end(), [&](const SyncNote& n) {
        return n.path.starts_with(replay.string() + ".tmp-") && !n.watched_file_in_place;
    });
    ASSERT_NE(file_synced, sync_notes.end()) << "the replay was not flushed before its rename";
    // The search starts at the file's flush, so the folder's flush has to come after it, once the
    // replay is in place.
    auto folder_synced = std::find_if(file_synced, sync_notes.end(), [&](const SyncNote& n) {
        return n.path == replay_dir().string() && n.watched_file_in_place;
    });
    EXPECT_NE(folder_synced, sync_notes.end()) << "the replay folder was not flushed after the rename";
}

// Three 500 answers before the 200 give three pending notices and three full windows of passes.
TEST_F(ReplayTest, PendingAnswersWaitOneRetryWindowEach) {
    serve_statuses(4712, {500, 500, 500, 200});
    auto path = download(4712);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(read_text(*path), replay_bytes);
    auto pending = payloads("pending");
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].dump(), R"({"state":"pending","total":0,"current":0})");
    EXPECT_EQ(passes, 3 * replays::retry_window_passes);
}

// The check gets 200, the download gets 500, then one window, a fresh check (200) and the download
// (200): four requests.
TEST_F(ReplayTest, ADownloadAnswering500AfterAReadyCheckWaitsAndChecksAgain) {
    serve_statuses(7, {200, 500, 200});
    auto path = download(7);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(payloads("pending").size(), 1u);
    EXPECT_EQ(passes, replays::retry_window_passes);
    EXPECT_EQ(server.request_count("/api/replays/7"), 4u);
}

// Statuses other than 200 and 500 end the download at once, with a message naming the step that
// got them.
TEST_F(ReplayTest, OtherAnswersEndTheDownloadWithTheirText) {
    struct Case {
        std::vector<int> statuses;
        std::string error;
        std::size_t requests;
    };
    const std::string url = server.url("/api/replays/9");
    // 503 and 404 at the check are not retried, so each takes a single request. 403 comes on the
    // download, after a 200 check.
    const std::vector<Case> cases = {
        {{404}, "Replay availability check failed with HTTP status 404 for `" + url + "`.", 1},
        {{503}, "Replay availability check failed with HTTP status 503 for `" + url + "`.", 1},
        {{200, 403}, "Download failed with HTTP status 403 for `" + url + "`.", 2},
    };
    for (const auto& c : cases) {
        // Each case registers a new handler with a fresh counter. The server's request count keeps
        // growing across cases, so the case's requests are taken as a difference.
        serve_statuses(9, c.statuses);
        auto before = server.request_count("/api/replays/9");
        EXPECT_EQ(download(9), fail(c.error));
        EXPECT_EQ(server.request_count("/api/replays/9") - before, c.requests);
        // A failed download leaves no replay under the match's name.
        EXPECT_FALSE(stdfs::exists(replay_dir() / "9.qvr"));
    }
    EXPECT_TRUE(payloads("pending").empty());

    // A 200 with an empty body passes the check but fails the download with its own message.
    server.serve_text("/api/replays/10", ""); // ready by status, but nothing to download
    const std::string url10 = server.url("/api/replays/10");
    EXPECT_EQ(download(10),
              fail("Downloaded 0 bytes from `" + url10 + "`. The file may not exist on the server."));

    // With the server gone the check cannot connect. Only the prefix is compared because the text
    // after the newline comes from the transport.
    server.stop();
    auto refused = download(9);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Failed to check replay availability for `" + url + "`.\n"))
        << refused.error();
}

TEST_F(ReplayTest, AFailedDownloadLeavesNoReplayAndKeepsTheOldOne) {
    HttpResponse cut_short = HttpResponse::text(200, "QVR1 half");
    // The fixture's own header is turned off so the hand-set Content-Length of 1000 goes out with
    // a 9-byte body, and the client sees the body end early.
    cut_short.content_length = false; // announces more than it sends, then closes
    cut_short.headers.emplace_back("Content-Length", "1000");
    const std::vector<std::pair<std::string, HttpResponse>> cases = {
        {"cut short", cut_short},
        {"empty", HttpResponse::text(200, "")},
    };
    // Each failing response runs both into an empty folder and over an existing 21.qvr.
    for (bool had_one : {false, true}) {
        for (const auto& [name, response] : cases) {
            SCOPED_TRACE(name + (had_one ? " over an existing replay" : ""));
            stdfs::remove_all(replay_dir());
            if (had_one) write_text(replay_dir() / "21.qvr", "the good old replay");
            // The handler ignores the request, so both the check and the download get the same
            // failing response.
            server.handle("/api/replays/21", [r = response](const HttpRequest&) { return r; });
            EXPECT_FALSE(download(21));
            std::vector<std::string> left;
            // Listing the whole folder would also show any temporary file the failed download
            // left.
            for (const auto& e : stdfs::directory_iterator(replay_dir()))
                left.push_back(e.path().filename());
            EXPECT_EQ(left, had_one ? std::vector<std::string>{"21.qvr"} : std::vector<std::string>{});
            if (had_one) {
                EXPECT_EQ(read_text(replay_dir() / "21.qvr"), "the good old replay");
            }
            // The status reports 21 present only in the runs that kept the old replay.
            auto status = replays::get_local_replay_status(std::vector<std::int32_t>{21});
            EXPECT_EQ((*status)[0].exists, had_one);
        }
    }

    // Cancelled while the replay streams: the old one stays as it was.
    stdfs::remove_all(replay_dir());
    write_text(replay_dir() / "22.qvr", "the good old replay");
    server.handle("/api/replays/22", [](const HttpRequest&) {
        HttpResponse r;
        // 4 MiB at 64 KiB per second takes about 64 seconds (4194304 / 65536), long enough to
        // cancel while the body streams.
        r.body = std::string(4 << 20, 'r');
        r.bytes_per_second = 64 * 1024;
        return r;
    });
    std::optional<Result<std::string>> result;
    // Earlier downloads already left downloading notices, so the wait below looks for one beyond
    // this count.
    auto before = payloads("downloading").size();
    std::thread worker([&] { result = download(22); });
    // Polls for up to 1000 × 10 ms = 10 s until the worker reports it is downloading.
    for (int i = 0; i < 1000 && payloads("downloading").size() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto cancelled = call("cancel_task");
    worker.join();
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(*result, fail("CANCELLED"));
    EXPECT_EQ(read_text(replay_dir() / "22.qvr"), "the good old replay");
    // Exactly one entry: the old replay, with no temporary file beside it.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(replay_dir()), stdfs::directory_iterator()), 1);

    // A good download replaces the old replay.
    serve_statuses(22, {200});
    // The handler for 22 is replaced, and a good answer now overwrites the kept replay.
    ASSERT_TRUE(download(22));
    EXPECT_EQ(read_text(replay_dir() / "22.qvr"), replay_bytes);
}

TEST_F(ReplayTest, AnAvailabilityCheckThatGetsNoAnswerEndsOnCancelOrAfterTheStallLimit) {
    server.handle("/api/replays/23", [](const HttpRequest&) {
        HttpResponse r;
        r.head_delay_ms = -1; // accepts the request and never answers
        return r;
    });
    std::optional<Result<std::string>> result;
    std::thread worker([&] { result = download(23); });
    // Cancels only once the check has reached the server, so the cancel lands while the request is
    // blocked.
    for (int i = 0; i < 1000 && server.request_count("/api/replays/23") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto cancelled = call("cancel_task");
    worker.join();
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(*result, fail("CANCELLED"));

    // The limits hold for this scope. The second value, 1000, shows up as the "1 second" stall in
    // the expected message.
    ScopedHttpLimits limits({30000, 1000});
    const std::string url = server.url("/api/replays/23");
    EXPECT_EQ(download(23),
              fail("Failed to check replay availability for `" + url + "`.\nerror sending request for url (" +
                   url + "): Timeout was reached: nothing was received for 1 second"));
}

TEST_F(ReplayTest, TheAvailabilityCheckTakesTheStatusFromTheHeadWithoutWaitingForTheBody) {
    // The check's answer sends its head and then nothing for longer than the stall limit;
    // the download that follows gets the replay.
    auto calls = std::make_shared<std::atomic<int>>(0);
    server.handle("/api/replays/31", [calls](const HttpRequest&) {
        HttpResponse r = HttpResponse::text(200, replay_bytes);
        // Only the first answer, the check, stalls its body. If the check waited for the body, it
        // would hit the 1-second stall limit and fail.
        if (calls->fetch_add(1) == 0) r.body_delay_ms = -1;
        return r;
    });
    ScopedHttpLimits limits({30000, 1000});
    auto path = download(31);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(read_text(*path), replay_bytes);
    EXPECT_TRUE(payloads("pending").empty());
}

TEST_F(ReplayTest, CancellingDuringTheRetryWindowEndsWithinAPass) {
    serve_statuses(11, {500});
    // The same flag cancel_task sets, shared with the state.
    auto flag = state.inner().cancel_flag;
    // The sleeper raises cancel on the fifth pass. The download has to see it before calling the
    // sleeper again.
    replays::ReplayDownloadConfig cfg{server.base_url(), [&] {
                                          if (++passes == 5) flag->store(true);
                                      }};
    EXPECT_EQ(replays::download_replay_file(state, &host, 11, cfg), fail("CANCELLED"));
    EXPECT_EQ(passes, 5); // looked at again before the sixth pass
    // A single pending notice: the first window was cut short and no second one began.
    EXPECT_EQ(payloads("pending").size(), 1u);
    EXPECT_FALSE(stdfs::exists(replay_dir() / "11.qvr"));
}

// Uses the real one-second sleeper, so only a cancel that interrupts the wait lets this finish
// quickly.
TEST_F(ReplayTest, CancelTaskStopsTheRealOneSecondWait) {
    serve_statuses(12, {500});
    std::optional<Result<std::string>> result;
    std::thread worker([&] {
        result =
            replays::download_replay_file(state, &host, 12, {server.base_url(), replays::sleep_one_second});
    });
    // Waits until the worker has sent a progress notice, so the cancel comes while the download is
    // under way.
    ASSERT_TRUE(host.wait_for_event("progress_info", 10000));
    auto cancelled = call("cancel_task");
    worker.join();
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(*result, fail("CANCELLED"));
}

TEST_F(ReplayTest, AnEarlierCancelDoesNotStopANewDownload) {
    // A leftover cancel from before the download starts is cleared, not obeyed; the flag is found
    // false afterwards.
    state.inner().cancel_flag->store(true);
    serve_statuses(13, {200});
    EXPECT_TRUE(download(13));
    EXPECT_FALSE(state.inner().cancel_flag->load());
}

TEST_F(ReplayTest, AReplayFolderThatCannotBeMadeIsReported) {
    // A regular file where a folder of the path must go makes creating the replay folder fail with
    // ENOTDIR.
    write_text(tmp.path() / "home/.vornhold2", "a file where the folder should be");
    serve_statuses(14, {200});
    EXPECT_EQ(download(14), fail("Failed to create replay directory.\nNot a directory (os error 20)"));
    // No request is sent, so the folder is made before the server is contacted.
    EXPECT_EQ(server.request_count("/api/replays/14"), 0u);
}

TEST_F(ReplayTest, TheCommandRowsDecodeTheirArguments) {
    const auto* row = table.find("download_replay_file");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->kind, app::CommandKind::Async);
    EXPECT_TRUE(row->waits_for_init);
    // 2147483648 is one more than the largest int32 and is refused rather than wrapped.
    EXPECT_EQ(call("download_replay_file", {{"matchId", 2147483648LL}}),
              fail("invalid args `matchId` for command `download_replay_file`: invalid value: integer "
                   "`2147483648`, expected i32"));
    EXPECT_EQ(table.find("get_local_replay_status")->kind, app::CommandKind::Sync);
    EXPECT_EQ(table.find("delete_local_replay")->kind, app::CommandKind::Sync);
    // A string element is a type error; "2" is not read as a number.
    EXPECT_EQ(
        call("get_local_replay_status", {{"matchIds", Json::array({1, "2"})}}),
        fail("invalid args `matchIds` for command `get_local_replay_status`: invalid type: string \"2\", "
             "expected i32"));
    EXPECT_EQ(
        call("delete_local_replay", Json::object()),
        fail("invalid args `filename` for command `delete_local_replay`: command delete_local_replay missing "
             "required key filename"));
}

TEST_F(ReplayTest, LocalStatusWithoutAReplayFolderTouchesNothing) {
    // Duplicate ids each get their own entry, in request order.
    auto r = call("get_local_replay_status", {{"matchIds", Json::array({5, 5})}});
    ASSERT_TRUE(r) << r.error();
    const auto absent = R"({"matchId":5,"exists":false,"filename":null,"path":null,"size":null})";
    EXPECT_EQ(r->dump(), std::string("[") + absent + "," + absent + "]");
    // Asking for status never creates the replay folder.
    EXPECT_FALSE(stdfs::exists(replay_dir()));
}

TEST_F(ReplayTest, LocalStatusNamesTheRegularFilesThatArePresent) {
    // Only regular files count, so a folder with a replay's name reads as absent.
    stdfs::create_directories(replay_dir() / "4712.qvr"); // a folder is no replay
    write_text(replay_dir() / "4711.qvr", "abc");
    write_text(tmp.path() / "elsewhere.bin", "0123456789");
    // The size reported for -3 is the link target's 10 bytes.
    stdfs::create_symlink(tmp.path() / "elsewhere.bin", replay_dir() / "-3.qvr"); // links are followed

    // The output follows this order, duplicates and negative ids included.
    std::vector<std::int32_t> ids = {4711, 4712, 4713, 4711, -3};
    auto r = replays::get_local_replay_status(ids);
    ASSERT_TRUE(r) << r.error();
    const std::string dir = replay_dir().string();
    std::vector<LocalReplayStatus> expected = {
        {4711, true, "4711.qvr", dir + "/4711.qvr", 3},
        {4712, false, {}, {}, {}},
        {4713, false, {}, {}, {}},
        {4711, true, "4711.qvr", dir + "/4711.qvr", 3},
        {-3, true, "-3.qvr", dir + "/-3.qvr", 10},
    };
    EXPECT_EQ(*r, expected);

    // Through the command the fields are written as camelCase JSON, with the absolute path.
    auto json = call("get_local_replay_status", {{"matchIds", Json::array({4711})}});
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(json->dump(), R"([{"matchId":4711,"exists":true,"filename":"4711.qvr","path":")" + dir +
                                R"(/4711.qvr","size":3}])");
}

TEST_F(ReplayTest, DeletionStaysInsideTheReplayFolder) {
    write_text(replay_dir() / "4711.qvr", "in");
    write_text(replay_dir() / "4712.QVR", "upper");
    write_text(replay_dir() / "4711.txt", "not a replay");
    write_text(tmp.path() / "home/.vornhold2/game/4711.qvr", "outside");

    struct Case {
        std::string name;
        Result<Json> answer;
    };
    // The cases run in order and depend on each other. "../4711.qvr" deletes the replay folder's
    // 4711.qvr, not the one a level up, so the second "4711.qvr" is no longer there. ".QVR"
    // matches regardless of case. A .txt file is never deleted. Names whose last part is empty or
    // ".." are refused.
    const std::vector<Case> cases = {
        {"../4711.qvr", Json(nullptr)},
        {"4711.qvr", fail("Replay file not found: 4711.qvr")},
        {"/etc/../../4712.QVR", Json(nullptr)},
        {"4711.txt", fail("Replay file not found: 4711.txt")},
        {"", fail("Invalid replay filename")},
        {"..", fail("Invalid replay filename")},
        {"replays/..", fail("Invalid replay filename")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("delete_local_replay", {{"filename", c.name}}), c.answer) << c.name;
    EXPECT_FALSE(stdfs::exists(replay_dir() / "4711.qvr"));
    EXPECT_FALSE(stdfs::exists(replay_dir() / "4712.QVR"));
    EXPECT_TRUE(stdfs::exists(replay_dir() / "4711.txt"));
    // The same-named file outside the replay folder is untouched.
    EXPECT_EQ(read_text(tmp.path() / "home/.vornhold2/game/4711.qvr"), "outside");
}

// What killed downloads left ("<id>.qvr.tmp-<n>") goes the next time the replay
// folder is listed or downloaded into; a download still running (its file locked)
// and every other file stay.
TEST_F(ReplayTest, LeftoversOfKilledDownloadsGoWhenTheFolderIsNextTouched) {
    // Removed names have the form "<integer id>.qvr.tmp-<digits>", negative ids included.
    const std::vector<std::string> stale = {"7.qvr.tmp-123", "7.qvr.tmp-9", "-3.qvr.tmp-4"};
    // Each kept name breaks that form in one way: the id is not a number, the suffix is not
    // digits, the suffix is empty, or there is more after the digits.
    const std::vector<std::string> kept = {"7.qvr",      "notes.qvr.tmp-1", "7.qvr.tmp-abc",
                                           "7.qvr.tmp-", "8.qvr.tmp-5.bak", "live.txt"};
    auto seed = [&] {
        stdfs::remove_all(replay_dir());
        for (const auto& name : stale)
            write_text(replay_dir() / name, "partial");
        for (const auto& name : kept)
            write_text(replay_dir() / name, "mine");
        stdfs::create_directories(replay_dir() / "9.qvr.tmp-1"); // a folder is never removed
    };
    // A status lookup and a download into the folder each have to sweep in the same way.
    for (const std::string how : {"status", "download"}) {
        SCOPED_TRACE(how);
        seed();
        write_text(replay_dir() / "8.qvr.tmp-77", "a download still running");
        // An exclusive flock stands for a download that is still running. The lock is held through
        // the call, and the sweep has to skip the file.
        int live = ::open((replay_dir() / "8.qvr.tmp-77").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(live, 0);
        ASSERT_EQ(::flock(live, LOCK_EX), 0);
        if (how == "status") {
            ASSERT_TRUE(call("get_local_replay_status", {{"matchIds", Json::array({7})}}));
        } else {
            // Match 12 is downloaded into the same folder that holds the leftovers.
            serve_statuses(12, {200});
            ASSERT_TRUE(download(12));
            EXPECT_EQ(read_text(replay_dir() / "12.qvr"), replay_bytes);
        }
        ::close(live);
        for (const auto& name : stale)
            EXPECT_FALSE(stdfs::exists(replay_dir() / name)) << name;
        for (const auto& name : kept)
            EXPECT_EQ(read_text(replay_dir() / name), "mine") << name;
        EXPECT_TRUE(stdfs::is_directory(replay_dir() / "9.qvr.tmp-1"));
        // Still present because it was locked when the sweep ran; close above released the lock.
        EXPECT_TRUE(stdfs::exists(replay_dir() / "8.qvr.tmp-77"));
    }
}

// The local status is looked up away from the window's thread: a replays folder that
// is slow to sweep holds up that answer, never the window.
TEST_F(ReplayTest, TheLocalStatusDoesNotHoldTheWindowWhileTheFolderIsSwept) {
    write_text(replay_dir() / "7.qvr", replay_bytes);
    std::mutex m;
    std::condition_variable cv;
    bool held = false, released = false, dispatched = false;
    // The hook runs inside the sweep, reports that it has started and blocks until released (at
    // most 60 s), keeping the sweep held.
    replays::observe_sweeps([&] {
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    });
    // Clears the hook on every way out of the test, a failed ASSERT included, so no later sweep
    // blocks.
    struct Unobserve {
        ~Unobserve() { replays::observe_sweeps({}); }
    } unobserve;
    std::shared_ptr<PendingAnswer> answer;
    // Stands for the window's thread. start_command must come back while the sweep is still held.
    std::thread window([&] {
        auto started =
            start_command(table, host, state, "get_local_replay_status", {{"matchIds", Json::array({7})}});
        // The result is published under the mutex because the main thread reads it under the same
        // mutex.
        std::lock_guard lock(m);
        answer = std::move(started);
        dispatched = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        // First the sweep must be running, then the dispatch must finish while the hook still
        // blocks it.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return held; })) << "no sweep ran";
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return dispatched; }))
            << "the window's thread waited for the sweep";
        // The answer depends on the sweep, so it must not be ready yet.
        EXPECT_TRUE(!answer || !answer->ready()) << "answered while the sweep was held";
        // Setting released under the lock and notifying lets the hook return and the sweep finish.
        released = true;
        cv.notify_all();
    }
    window.join();
    ASSERT_TRUE(answer);
    // Blocks through the host until the background lookup delivers its answer.
    auto r = answer->wait(host);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[0]["exists"], true);
    EXPECT_EQ((*r)[0]["filename"], "7.qvr");
}

} // namespace
} // namespace vh::test
