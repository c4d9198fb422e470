// Launching a fake game, its start-up script, the registry and stopping.
#include "game/launch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/credential_crypto.hpp"
#include "game/replay_paths.hpp"
#include "game_fixture.hpp"
#include "support/fifo.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;
using game::LaunchOptions;

// Waits (bounded) for a condition that another thread makes true.
template <class F> bool eventually(F&& f, int ms = 10000) {
    // Polls every 20 ms until the condition holds or the budget is spent, so the default 10000 ms
    // allows up to 500 checks inside the loop.
    for (int waited = 0; waited < ms; waited += 20) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the loop, so a condition that became true during the final sleep still
    // counts; with ms of 0 the loop never runs and only this check decides.
    return f();
}

// Each test here gets a fake game installed in a fixture folder and calls the launcher's commands;
// the teardown stops every profile the tests use, so no fake game outlives its test.
class LaunchTest : public GameFixture {
  protected:
    // A fake game: notes where it runs, what it inherited, then runs until killed
    // (or ends at once when `stays` is false).
    stdfs::path install_fake_game(const std::string& folder, bool stays) {
        // The script writes its three notes relative to its working directory, so started.txt
        // shows where the launcher started it, env.txt what it inherited and fds.txt which
        // descriptors it holds.
        auto dir = install_dir(folder);
        // fds.txt is written last, which is why tests wait for it to be non-empty; `exec sleep 60`
        // replaces the shell, so the launcher's process is the one a stop kills, while `exit 0`
        // ends at once for natural-exit tests.
        write_text(dir / "vornhold2", std::string("#!/bin/sh\n") + "pwd > started.txt\n" +
                                          "echo \"$VH_GAME_MARKER\" > env.txt\n" +
                                          "ls /proc/self/fd > fds.txt\n" +
                                          (stays ? "exec sleep 60\n" : "exit 0\n"));
        ::chmod((dir / "vornhold2").c_str(), 0755);
        return dir;
    }
    // Keys from `extra` are assigned after the base pair, so an extra "appName" or "profile" would
    // overwrite the defaults.
    Json launch_args(const std::string& profile, Json extra = Json::object()) {
        Json a = {{"appName", "Vornhold 2"}, {"profile", profile}};
        for (auto& [k, v] : extra.items())
            a[k] = v;
        return a;
    }
    // Results are discarded because most of these profiles were never launched in a given test,
    // and stopping one that is not running returns an error ("No game process to stop.").
    void TearDown() override {
        for (auto p : {"latest", "beta", "legacy", "custom"})
            (void)game::stop_game(p);
    }
};

TEST_F(LaunchTest, CredentialsAreWrittenThenScrubbedAndStopEndsTheGame) {
    auto dir = install_fake_game("Vornhold 2 CE", true);
    // The variable is set in the launcher's own environment; env.txt later proves the spawned game
    // inherited it unchanged.
    ScopedEnv marker("VH_GAME_MARKER", "inherited");
    // A descriptor the launcher left open without close-on-exec must not reach the game.
    int leaked = ::open("/dev/null", O_RDONLY);
    // Duplicating onto 77 gives a known descriptor number to look for in fds.txt; both copies stay
    // open only across the launch call and are closed right after it.
    ASSERT_GE(::dup2(leaked, 77), 0);

    // The launch command takes the password in its encrypted form; the script must hold the
    // decrypted text "s3cret pass".
    auto stored = app::credential_crypto::encrypt("s3cret pass");
    ASSERT_TRUE(stored);
    auto r = call("launch", launch_args("latest", {{"msUsername", "alice"},
                                                   {"msPassword", *stored},
                                                   {"connectAddress", "203.0.113.5:27960"}}));
    ::close(77);
    ::close(leaked);
    ASSERT_TRUE(r) << r.error();
    auto script = dir / "game/autoexec.cfg";
    // Order of the written script: the update-check line first, then user name, password and
    // Login, then a 500 ms pause before connecting.
    EXPECT_EQ(read_text(script),
              "set upd_checkForUpdates false\nSetUsername alice\nSetPassword s3cret pass\nLogin\n"
              "Sleep 500\nConnect 203.0.113.5:27960\n");
    // The script holds the password in clear, so only its owner may read or write it.
    EXPECT_EQ(mode_of(script), 0600u);
    EXPECT_EQ(*call("is_game_running", {{"profile", "latest"}}), true);

    // The game runs on its own; since the script writes started.txt and env.txt before fds.txt, a
    // non-empty fds.txt means the other two notes are complete.
    ASSERT_TRUE(
        eventually([&] { return stdfs::exists(dir / "fds.txt") && !read_text(dir / "fds.txt").empty(); }));
    EXPECT_EQ(read_text(dir / "started.txt"), dir.string() + "\n");
    EXPECT_EQ(read_text(dir / "env.txt"), "inherited\n");
    // This is a substring search, so any listed descriptor whose number contains "77" would also
    // fail it.
    EXPECT_EQ(read_text(dir / "fds.txt").find("77"), std::string::npos) << read_text(dir / "fds.txt");

    // A second launch of a profile that is still running is refused rather than starting another
    // copy.
    auto again = call("launch", launch_args("latest"));
    EXPECT_EQ(again.error(), "This client is already running.");

    // Once the scrub delay passes, the sign-in lines and the Sleep and Connect lines the launcher
    // wrote are removed, leaving only the first line, while the game keeps running; 8000 ms is the
    // wait budget.
    ASSERT_TRUE(eventually([&] { return read_text(script) == "set upd_checkForUpdates false\n"; }, 8000));
    // A timeout of 0 only checks: scrubbing the script must not be mistaken for the game ending.
    EXPECT_FALSE(host.wait_for_event("game-exited", 0));

    // stop_game answers null and the registry forgets the profile at once, while the game-exited
    // event arrives later from the watcher.
    EXPECT_EQ(*call("stop_game", {{"profile", "latest"}}), nullptr);
    EXPECT_EQ(*call("is_game_running", {{"profile", "latest"}}), false);
    ASSERT_TRUE(host.wait_for_event("game-exited", 10000));
    EXPECT_EQ(events_named("game-exited").front().payload, "latest");
    // After a stop the profile has no registry entry, so a second stop fails.
    EXPECT_EQ(call("stop_game", {{"profile", "latest"}}).error(), "No game process to stop.");
}

TEST_F(LaunchTest, NaturalExitSendsGameExited) {
    auto dir = install_fake_game("Vornhold 2 CE - Beta", false);
    ASSERT_TRUE(
        call("launch", launch_args("beta", {{"msUsername", "bob"}, {"connectAddress", "game.example:1"}})));
    EXPECT_EQ(read_text(dir / "game/autoexec.cfg"),
              "set upd_checkForUpdates false\nConnect game.example:1\n");
    ASSERT_TRUE(host.wait_for_event("game-exited", 10000));
    EXPECT_EQ(events_named("game-exited").front().payload, "beta");
    EXPECT_EQ(*call("is_game_running", {{"profile", "beta"}}), false);
    // A game that ended by itself leaves the script unchanged here, as it holds no sign-in lines
    // to remove.
    EXPECT_EQ(read_text(dir / "game/autoexec.cfg"),
              "set upd_checkForUpdates false\nConnect game.example:1\n");
}

TEST_F(LaunchTest, AMissingExecutableFailsAndScrubsTheScript) {
    auto dir = install_dir("Vornhold 2 Legacy");
    // The folder has a manifest but no executable, so the spawn itself is what fails.
    write_text(dir / "manifest.json", "{}");
    auto plain = call("launch", launch_args("legacy"));
    EXPECT_EQ(plain.error(), "Failed to launch game: No such file or directory (os error 2)");
    // Even a launch whose spawn failed leaves the script with only its first line.
    EXPECT_EQ(read_text(dir / "game/autoexec.cfg"), "set upd_checkForUpdates false\n");
    EXPECT_EQ(*call("is_game_running", {{"profile", "legacy"}}), false);

    // A password that is not in encrypted form still ends with the same spawn error and the same
    // scrubbed script.
    auto creds =
        call("launch", launch_args("legacy", {{"msUsername", "u"}, {"msPassword", "not encrypted"}}));
    EXPECT_EQ(creds.error(), "Failed to launch game: No such file or directory (os error 2)");
    EXPECT_EQ(read_text(dir / "game/autoexec.cfg"), "set upd_checkForUpdates false\n");

    // The app name must match a known app profile; the error quotes the name given.
    auto app = call("launch", {{"appName", "Vornhold"}, {"profile", "legacy"}});
    EXPECT_EQ(app.error(), "Unknown app profile `Vornhold`.");
}

// A named pipe where the script goes fails the launch at once, with the reason:
// nothing waits for a reader, and no game starts.
TEST_F(LaunchTest, AScriptThatIsNotARegularFileFailsTheLaunchWithoutWaiting) {
    auto dir = install_fake_game("Vornhold 2 CE", false);
    stdfs::create_directories(dir / "game");
    // Preset to a failure so that a launch that never ran still fails the error-text check below.
    Result<Json> r = fail("not run");
    EXPECT_TRUE(finishes_without_waiting_on_pipe(dir / "game/autoexec.cfg",
                                                 [&] { r = call("launch", launch_args("latest")); }));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to write autoexec.cfg: not a regular file");
    EXPECT_EQ(*call("is_game_running", {{"profile", "latest"}}), false);
    // No started.txt means the fake game never ran.
    EXPECT_FALSE(stdfs::exists(dir / "started.txt"));
}

TEST_F(LaunchTest, InjectionIsRefusedBeforeAnythingIsWritten) {
    auto dir = install_fake_game("Vornhold 2 CE", true);
    struct Case {
        Json extra;
        std::string error;
    };
    // Each address is refused: a line break, no port, port 0, port 65536 and a space in the host.
    const std::vector<Case> cases = {
        {{{"connectAddress", "1.2.3.4:27960\nquit"}},
         "Invalid server address `1.2.3.4:27960\nquit`: expected a host and a port from 1 to 65535."},
        {{{"connectAddress", "1.2.3.4"}},
         "Invalid server address `1.2.3.4`: expected a host and a port from 1 to 65535."},
        {{{"connectAddress", "1.2.3.4:0"}},
         "Invalid server address `1.2.3.4:0`: expected a host and a port from 1 to 65535."},
        {{{"connectAddress", "1.2.3.4:65536"}},
         "Invalid server address `1.2.3.4:65536`: expected a host and a port from 1 to 65535."},
        {{{"connectAddress", "a b:1"}},
         "Invalid server address `a b:1`: expected a host and a port from 1 to 65535."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        EXPECT_EQ(call("launch", launch_args("latest", c.extra)).error(), c.error);
        // The fake game folder is fresh, so a missing script proves validation ran before any
        // write, and the game never started.
        EXPECT_FALSE(stdfs::exists(dir / "game/autoexec.cfg"));
        EXPECT_EQ(*call("is_game_running", {{"profile", "latest"}}), false);
    }
    // Accepted forms: a bracketed IPv6 host, a host name with a hyphen at the highest port, and
    // the lowest port 1.
    for (std::string ok : {"[2001:db8::1]:27960", "host-1.example.org:65535", "10.0.0.1:1"}) {
        // The aggregate order is address, user name, password, then the replay path, as the
        // compose cases below also show.
        EXPECT_TRUE(game::check_launch_options({ok, {}, {}, {}})) << ok;
    }
    // The script itself never takes a credential that would break its syntax.
    EXPECT_EQ(
        game::check_launch_options({{}, "a\"b", "p", {}}),
        fail("Invalid user name: it must not contain a line break, a NUL character or a double quote."));
    EXPECT_EQ(game::check_launch_options({{}, "a", "p\"", {}}),
              fail("Invalid password: it must not contain a line break, a NUL character or a double quote."));
}

TEST_F(LaunchTest, CredentialsTheScriptCannotHoldAreLeftOutAndTheAnswerSaysWhich) {
    auto dir = install_fake_game("Vornhold 2 CE", true);
    struct Case {
        Json extra;
        std::string skipped;
        std::string script;
    };
    const std::string first = "set upd_checkForUpdates false\n";
    // Skipped passwords: a plain quote, a quote that only shows after decrypting, a NUL and a
    // carriage return; skipped user names: a line break, and a quote with an address, where
    // Connect is still written.
    const std::vector<Case> cases = {
        {{{"msUsername", "alice"}, {"msPassword", "pa\"ss"}}, "password", first},
        {{{"msUsername", "alice"},
          {"msPassword", app::credential_crypto::encrypt("my \"quoted\" pass").value()}},
         "password",
         first},
        {{{"msUsername", "alice"}, {"msPassword", std::string("p\0x", 3)}}, "password", first},
        {{{"msUsername", "alice"}, {"msPassword", "p\rq"}}, "password", first},
        {{{"msUsername", "alice\nquit"}, {"msPassword", "p"}}, "username", first},
        {{{"msUsername", "a\"b"}, {"msPassword", "p"}, {"connectAddress", "1.2.3.4:27960"}},
         "username",
         first + "Connect 1.2.3.4:27960\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        auto r = call("launch", launch_args("latest", c.extra));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, (Json{{"signInSkipped", c.skipped}}));
        EXPECT_EQ(read_text(dir / "game/autoexec.cfg"), c.script);
        EXPECT_EQ(*call("is_game_running", {{"profile", "latest"}}), true);
        // Counting events before the stop and waiting for the count to grow ensures the previous
        // game is gone, so the next case does not hit "already running".
        auto exits = events_named("game-exited").size();
        ASSERT_TRUE(call("stop_game", {{"profile", "latest"}}));
        ASSERT_TRUE(eventually([&] { return events_named("game-exited").size() > exits; }));
    }
    // Usable credentials go in as before, and the answer is empty.
    auto fine = call("launch", launch_args("latest", {{"msUsername", "alice"}, {"msPassword", "p w"}}));
    ASSERT_TRUE(fine) << fine.error();
    EXPECT_EQ(*fine, nullptr);
    EXPECT_EQ(read_text(dir / "game/autoexec.cfg"), first + "SetUsername alice\nSetPassword p w\nLogin\n");
    auto exits = events_named("game-exited").size();
    ASSERT_TRUE(call("stop_game", {{"profile", "latest"}}));
    ASSERT_TRUE(eventually([&] { return events_named("game-exited").size() > exits; }, 20000));
}

TEST(ComposeScriptTest, LinesFollowTheGivenOptions) {
    struct Case {
        LaunchOptions options;
        std::string script;
    };
    const std::string first = "set upd_checkForUpdates false\n";
    // Cases: no options gives only the first line; both credentials add sign-in; an address adds
    // Sleep 500 and Connect after it; one missing credential drops sign-in; empty strings still
    // count as given; a replay replaces sign-in and connect; quotes in its path are
    // backslash-escaped.
    const std::vector<Case> cases = {
        {{}, first},
        {{{}, "u", "p", {}}, first + "SetUsername u\nSetPassword p\nLogin\n"},
        {{"1.2.3.4:5", "u", "p", {}},
         first + "SetUsername u\nSetPassword p\nLogin\nSleep 500\nConnect 1.2.3.4:5\n"},
        {{"1.2.3.4:5", "u", {}, {}}, first + "Connect 1.2.3.4:5\n"},
        {{"1.2.3.4:5", {}, "p", {}}, first + "Connect 1.2.3.4:5\n"},
        {{{}, "", "", {}}, first + "SetUsername \nSetPassword \nLogin\n"},
        {{"1.2.3.4:5", "u", "p", "~/replays/4711.qvr"},
         first + "Sleep 500\nStartReplay \"~/replays/4711.qvr\"\n"},
        {{{}, {}, {}, "~/re\"p\".qvr"}, first + "Sleep 500\nStartReplay \"~/re\\\"p\\\".qvr\"\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(game::compose_script(c.options), c.script);
}

TEST_F(LaunchTest, ReplayLaunchUsesTheGameSidePath) {
    auto dir = install_fake_game("Vornhold 2 CE", false);
    // The replay folder sits under the fixture's home folder; the script refers to it by the
    // game-side path starting with "~/replays/".
    auto replays = tmp.path() / "home/.vornhold2/game/replays";
    write_text(replays / "4711.qvr", "r");
    // A user name is given, yet with a replay the script holds no sign-in lines.
    ASSERT_TRUE(call("launch", launch_args("latest", {{"replayFilename", "4711.qvr"}, {"msUsername", "u"}})));
    EXPECT_EQ(read_text(dir / "game/autoexec.cfg"),
              "set upd_checkForUpdates false\nSleep 500\nStartReplay \"~/replays/4711.qvr\"\n");
    ASSERT_TRUE(host.wait_for_event("game-exited", 10000));
}

TEST_F(LaunchTest, ReplayNamesResolveInsideTheReplayFolder) {
    auto replays = tmp.path() / "home/.vornhold2/game/replays";
    for (auto name : {"4711.qvr", "0042-final.QVR", "007.qvr", "final.qvr", "99999999999.qvr",
                      "2147483647.qvr", "4711.txt"}) {
        write_text(replays / name, "r");
    }
    // A folder named like a replay must not count as a replay file.
    stdfs::create_directories(replays / "5.qvr");
    struct Case {
        std::string name;
        std::string answer; // the game-side path, or the error text
    };
    // Only the last path part is used, so "../" and an absolute path with ".." still find
    // 4711.qvr; the leading digits become the match ID without leading zeros and with a lowercase
    // ".qvr", so "0042-final.QVR" gives 42.qvr; 2147483647 is accepted, the 11-digit ID is
    // refused.
    const std::vector<Case> cases = {
        {"4711.qvr", "~/replays/4711.qvr"},
        {"../4711.qvr", "~/replays/4711.qvr"},
        {"/etc/../x/4711.qvr", "~/replays/4711.qvr"},
        {"0042-final.QVR", "~/replays/42.qvr"},
        {"007.qvr", "~/replays/7.qvr"},
        {"2147483647.qvr", "~/replays/2147483647.qvr"},
        {"final.qvr", "Replay filename must begin with a match ID"},
        {"99999999999.qvr", "Replay filename must begin with a match ID"},
        {"4711.txt", "Replay file not found: 4711.txt"},
        {"5.qvr", "Replay file not found: 5.qvr"},
        {"missing.qvr", "Replay file not found: missing.qvr"},
        {"", "Invalid replay filename"},
        {"..", "Invalid replay filename"},
        {"a/..", "Invalid replay filename"},
        {"bad\xff.qvr", "Invalid replay filename"},
    };
    for (const auto& c : cases) {
        auto r = game::resolve_replay_launch_path(c.name);
        EXPECT_EQ(r ? *r : r.error(), c.answer) << c.name;
    }
    // The extracted ID is the leading digits as text, zeros kept; a name that does not begin with
    // a digit gives an empty ID.
    EXPECT_EQ(game::extract_match_id_from_name("0042-final"), "0042");
    EXPECT_EQ(game::extract_match_id_from_name("x42"), "");
    // A null value unsets HOME for the rest of this test.
    ScopedEnv no_home("HOME", nullptr);
    // Without HOME the password database may still name a home folder.
    if (!game::get_replay_dir_path()) {
        EXPECT_EQ(game::resolve_replay_file("4711.qvr").error(), "Failed to find home directory");
    }
}

// A missing required key fails while decoding the arguments, with the key and command named.
TEST_F(LaunchTest, StopAndRunningChecksDecodeTheirArguments) {
    EXPECT_EQ(
        call("stop_game").error(),
        "invalid args `profile` for command `stop_game`: command stop_game missing required key profile");
    // Keys the command does not use are ignored.
    EXPECT_EQ(*call("is_game_running", {{"profile", "latest"}, {"appName", "ignored"}}), false);
    EXPECT_EQ(call("stop_game", {{"profile", "latest"}}).error(), "No game process to stop.");
}

TEST(GameRegistryTest, AWatcherNeverRemovesANewerLaunchsEntry) {
    {
        // The registry is shared with the watchers, so it is edited under its mutex; its optional
        // map is created on first use.
        std::lock_guard lock(game::GAME_PROCESSES.mutex);
        if (!game::GAME_PROCESSES.processes) game::GAME_PROCESSES.processes.emplace();
        (*game::GAME_PROCESSES.processes)["custom"] = game::GameProcess{4242, nullptr};
    }
    // A pid that differs from the entry's leaves the entry alone; only the matching pid removes
    // it, so an earlier launch's watcher cannot forget a relaunched game.
    game::forget_game_process("custom", 4241);
    EXPECT_TRUE(game::is_game_running("custom"));
    game::forget_game_process("custom", 4242);
    EXPECT_FALSE(game::is_game_running("custom"));
}

// The sign-in lines a launch with a server address writes.
constexpr std::string_view signed_in_script =
    "set upd_checkForUpdates false\nSetUsername alice\nSetPassword s3cret pass\n"
    "Login\nSleep 500\nConnect 203.0.113.5:27960\n";

TEST(ScrubSignInLinesTest, OnlyTheLinesTheLauncherWroteGo) {
    const std::string first = "set upd_checkForUpdates false\n";
    const std::string mine(signed_in_script);
    struct Case {
        const char* what;
        std::string current;
        std::string expected;
    };
    // Removal needs the launcher's own SetUsername, SetPassword and Login run; a Login of the
    // player's before it stays, another account's run stays, and the Sleep and Connect lines
    // always stay.
    const Case cases[] = {
        {"a script as written goes back to its first line", mine, first},
        {"the player's own lines stay", mine + "bind F1 \"say hi\"\n",
         first + "Sleep 500\nConnect 203.0.113.5:27960\nbind F1 \"say hi\"\n"},
        {"a Login of the player's own stays", first + "Login\n" + mine.substr(first.size()) + "echo done",
         first + "Login\nSleep 500\nConnect 203.0.113.5:27960\necho done"},
        {"already scrubbed", first, first},
        {"another account's lines are the player's", first + "SetUsername bob\nSetPassword other\nLogin\n",
         first + "SetUsername bob\nSetPassword other\nLogin\n"},
    };
    // Each case gets a fresh folder, so no script carries over between cases.
    for (const auto& c : cases) {
        TempDir tmp;
        auto script = tmp.path() / "autoexec.cfg";
        write_text(script, c.current);
        auto r = game::scrub_sign_in_lines(script, mine);
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ(read_text(script), c.expected) << c.what;
    }
    TempDir tmp;
    // A missing script counts as success and is not created.
    EXPECT_TRUE(game::scrub_sign_in_lines(tmp.path() / "autoexec.cfg", mine));
    EXPECT_FALSE(stdfs::exists(tmp.path() / "autoexec.cfg"));
    // Not a regular file: nothing is read, nothing is written.
    ASSERT_EQ(::mkfifo((tmp.path() / "pipe.cfg").c_str(), 0600), 0);
    // A pipe at the script path fails at once instead of waiting for a writer.
    EXPECT_FALSE(game::scrub_sign_in_lines(tmp.path() / "pipe.cfg", mine));
}

// Credentials that stay in the script until the test scrubs them (the watcher waits long).
class SignInScrubTest : public LaunchTest {
  protected:
    void SetUp() override {
        LaunchTest::SetUp();
        // The delay is a shared global; 600000 ms keeps the watcher from scrubbing during the
        // test, and TearDown puts back 5000 for the other tests.
        game::credential_scrub_delay_ms = 600000;
    }
    void TearDown() override {
        game::credential_scrub_delay_ms = 5000;
        LaunchTest::TearDown();
        // The watcher reports the end before this test's host goes.
        if (launched) {
            EXPECT_TRUE(host.wait_for_event("game-exited", 20000));
        }
    }
    stdfs::path launch_signed_in() {
        auto dir = install_fake_game("Vornhold 2 CE", true);
        auto stored = app::credential_crypto::encrypt("s3cret pass");
        EXPECT_TRUE(stored);
        auto r = call("launch", launch_args("latest", {{"msUsername", "alice"},
                                                       {"msPassword", *stored},
                                                       {"connectAddress", "203.0.113.5:27960"}}));
        EXPECT_TRUE(r) << r.error();
        launched = r.has_value();
        auto script = dir / "game/autoexec.cfg";
        // The script must hold every sign-in line when the test takes over.
        EXPECT_EQ(read_text(script), signed_in_script);
        return script;
    }
    // The pending record lives under the launcher's data folder, which the later tests copy and
    // replay.
    stdfs::path record() const { return data_dir() / "Vornhold 2/Launcher/sign_in_scrub.pending"; }
    bool launched = false;
};

TEST_F(SignInScrubTest, ExitScrubsWhatTheWatcherHasNotYetAndKeepsThePlayersLines) {
    auto script = launch_signed_in();
    // Recorded for a later start, sealed: the record itself holds no credential.
    ASSERT_TRUE(stdfs::exists(record()));
    EXPECT_EQ(mode_of(record()), 0600u);
    // The record is sealed, so neither the password nor the user name appears in its stored text.
    EXPECT_EQ(read_text(record()).find("s3cret"), std::string::npos);
    EXPECT_EQ(read_text(record()).find("alice"), std::string::npos);
    // A line of the player's after the launcher's lines must survive the scrub.
    write_text(script, std::string(signed_in_script) + "bind F1 quit\n");

    // Uses the record to remove the launcher's sign-in lines and then deletes the record.
    game::scrub_pending_sign_ins(); // what every exit path of the shell runs
    EXPECT_EQ(read_text(script),
              "set upd_checkForUpdates false\nSleep 500\nConnect 203.0.113.5:27960\nbind F1 quit\n");
    EXPECT_FALSE(stdfs::exists(record()));
    // The game still runs; only its script changed.
    EXPECT_EQ(*call("is_game_running", {{"profile", "latest"}}), true);
}

TEST_F(SignInScrubTest, TheNextStartScrubsWhatALauncherThatEndedEarlyLeft) {
    auto script = launch_signed_in();
    // A copy of the record is taken before the scrub below deletes it; it stands for what a
    // launcher killed early would leave.
    auto left = read_text(record());
    // The launcher is killed within the scrub delay: its record and the script stay as they were.
    game::scrub_pending_sign_ins();
    write_text(script, std::string(signed_in_script) + "bind F1 quit\n");

    // A fresh data folder set through XDG_DATA_HOME lets a new app start find the copied record
    // and scrub the script during init.
    TempDir next;
    auto next_launcher = next.path() / "Vornhold 2/Launcher";
    stdfs::create_directories(next_launcher);
    write_text(next_launcher / "sign_in_scrub.pending", left);
    {
        ScopedEnv data_home("XDG_DATA_HOME", next.path().c_str());
        app::State restarted;
        auto r = app::init(restarted);
        ASSERT_TRUE(r) << r.error();
    }
    EXPECT_EQ(read_text(script),
              "set upd_checkForUpdates false\nSleep 500\nConnect 203.0.113.5:27960\nbind F1 quit\n");
    EXPECT_FALSE(stdfs::exists(next_launcher / "sign_in_scrub.pending"));

    // A record sealed on another machine tells nothing of whose lines they are: the script stays.
    write_text(script, std::string(signed_in_script));
    // A record the seal cannot open leaves the script untouched.
    write_text(next_launcher / "sign_in_scrub.pending", "00112233445566778899aabb:00ff\n");
    // The seal pairs the encrypt and decrypt functions used to seal and open records.
    game::use_sign_in_record(next_launcher / "sign_in_scrub.pending",
                             {[](std::string_view t) { return app::credential_crypto::encrypt(t); },
                              [](std::string_view t) { return app::credential_crypto::decrypt(t); }});
    EXPECT_EQ(read_text(script), signed_in_script);
    // Clears the current launch's record so it does not outlive the test.
    game::scrub_pending_sign_ins();
}

// The next start finds the launcher's lines whatever became of the script: line ends
// the player's editor or the game changed, a folder whose name is not UTF-8, a
// player's copy of its user name line before it, a player's line after its password.
TEST_F(SignInScrubTest, TheNextStartFindsTheLaunchersLinesInAScriptThatChanged) {
    const std::string first(game::script_first_line), mine(signed_in_script);
    const std::string rest = mine.substr(first.size());
    // Each \n becomes \r\n; the next search starts at at+2, past the \n just inserted, or the loop
    // would find it again forever, e.g. "a\nb\n" becomes "a\r\nb\r\n".
    auto crlf = [](std::string text) {
        for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
            text.replace(at, 1, "\r\n");
        return text;
    };
    struct Case {
        std::string what;
        std::string folder;
        std::string left; // the script as the next start finds it
        std::string scrubbed;
    };
    // Cases: CRLF line ends, a folder name that is not UTF-8, a player's copy of the user-name
    // line before the launcher's run, and a player's line between the password and Login.
    const std::vector<Case> cases = {
        {"Windows line ends", "Vornhold 2 CE", crlf(mine + "bind F1 quit\n"),
         crlf(first + "Sleep 500\nConnect 203.0.113.5:27960\nbind F1 quit\n")},
        {"a folder name that is not UTF-8", "Vornhold \xff\xfe CE", mine, first},
        {"the player's own copy of the user name line before the launcher's", "Vornhold 2 CE",
         first + "SetUsername alice\nbind x y\n" + rest,
         first + "SetUsername alice\nbind x y\nSleep 500\nConnect 203.0.113.5:27960\n"},
        {"a player's line between the password and Login", "Vornhold 2 CE",
         first + "SetUsername alice\nSetPassword s3cret pass\necho hi\nLogin\nSleep 500\n"
                 "Connect 203.0.113.5:27960\n",
         first + "echo hi\nSleep 500\nConnect 203.0.113.5:27960\n"},
    };
    const game::SignInSeal seal{[](std::string_view t) { return app::credential_crypto::encrypt(t); },
                                [](std::string_view t) { return app::credential_crypto::decrypt(t); }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto dir = install_fake_game(c.folder, true);
        std::atomic<bool> ended = false;
        // The game profile is launched directly; the exit callback sets `ended` when the watcher
        // sees the game end.
        game::QvAppProfile game(dir, temp_dir());
        LaunchOptions options;
        options.ms_username = "alice";
        options.ms_password = "s3cret pass";
        options.connect_address = "203.0.113.5:27960";
        ASSERT_TRUE(game.launch(
            "latest", [&](std::uint32_t) { ended = true; }, options));
        auto script = dir / "game/autoexec.cfg";
        ASSERT_EQ(read_text(script), mine);
        // Killed within the scrub delay: the record stays as it was, the script as the case left it.
        auto left = read_text(record());
        game::scrub_pending_sign_ins();
        write_text(script, c.left);

        TempDir next;
        write_text(next / "sign_in_scrub.pending", left);
        // The record can be used from any path; it names the script itself.
        game::use_sign_in_record(next / "sign_in_scrub.pending", seal);
        EXPECT_EQ(read_text(script), c.scrubbed);
        EXPECT_FALSE(stdfs::exists(next / "sign_in_scrub.pending"));

        game::use_sign_in_record(record(), seal);
        ASSERT_TRUE(game::stop_game("latest"));
        // The stopped game must be gone before the next case launches the same profile.
        ASSERT_TRUE(eventually([&] { return ended.load(); }, 20000));
    }

    // A record an earlier version wrote ("<path>\0<script>", sealed) is still honoured.
    auto script = install_dir() / "game/autoexec.cfg";
    write_text(script, mine);
    TempDir next;
    // The older format is the script path, a NUL, then the script, sealed as one text and stored
    // with a trailing newline.
    auto sealed = app::credential_crypto::encrypt(script.string() + std::string(1, '\0') + mine);
    ASSERT_TRUE(sealed);
    write_text(next / "sign_in_scrub.pending", *sealed + "\n");
    game::use_sign_in_record(next / "sign_in_scrub.pending", seal);
    // The old-format record still leads to the script being scrubbed to its first line.
    EXPECT_EQ(read_text(script), first);
    game::use_sign_in_record(record(), seal);
}

} // namespace
} // namespace vh::test
