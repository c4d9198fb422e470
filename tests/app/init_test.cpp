// `init` on a first start and on later starts, and commands held back until it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <set>
#include <thread>

#include "app/commands.hpp"
#include "core/fs.hpp"
#include "game/game_commands.hpp"
#include "ledger/ledger.hpp"
#include "support/call_command.hpp"
#include "support/temp_dir.hpp"

namespace vh::app {
namespace {

namespace stdfs = std::filesystem;
using test::read_text;
using test::write_text;

class InitTest : public ::testing::Test {
  protected:
    test::TempDir tmp;
    test::ScopedEnv home{"HOME", (tmp.path() / "home").c_str()};
    test::ScopedEnv data{"XDG_DATA_HOME", nullptr};
    test::FakeHost host;
    State state;
    CommandTable table = make_command_table();

    stdfs::path data_dir() const { return tmp.path() / "home/.local/share"; }
    stdfs::path launcher() const { return data_dir() / "Vornhold 2/Launcher"; }
    stdfs::path settings_file() const { return launcher() / "settings.json"; }
    Result<Json> call(const std::string& name, const Json& args = Json::object()) {
        return test::call_command(table, host, state, name, args);
    }
};

TEST_F(InitTest, FirstStartWritesDefaultsAndDetectsInstalledVersions) {
    write_text(data_dir() / "Vornhold 2 CE - Beta/vornhold2", "binary 1.4.0.2 end");
    write_text(data_dir() / "Vornhold 2 Legacy/manifest.json",
               R"({"version":"1","files":{}})"); // installed, but no version to find
    ASSERT_TRUE(call("init"));
    auto expected_location = (data_dir() / "Vornhold 2").string();
    EXPECT_EQ(
        read_text(settings_file()),
        "{\"download_location\":\"" + expected_location +
            "\",\"initialized\":false,\"profile_locations\":{},\"profile_versions\":{\"beta\":\"1.4.0.2\"}}");
    EXPECT_TRUE(stdfs::is_directory(launcher() / "Temp"));
    EXPECT_EQ(*call("is_initialized"), false);
    EXPECT_EQ(*call("get_download_location"), expected_location);
    EXPECT_EQ(*call("get_installed_version", {{"appName", "Vornhold 2"}, {"profile", "beta"}}), "1.4.0.2");
    EXPECT_EQ(*call("get_installed_version", {{"appName", "Vornhold 2"}, {"profile", "legacy"}}), nullptr);
}

TEST_F(InitTest, FirstStartWithNothingInstalledWritesTheExactDefaults) {
    ASSERT_TRUE(call("init"));
    EXPECT_EQ(read_text(settings_file()),
              "{\"download_location\":\"" + (data_dir() / "Vornhold 2").string() +
                  "\",\"initialized\":false,\"profile_locations\":{},\"profile_versions\":{}}");
}

TEST_F(InitTest, ExistingSettingsAreReadOrReplaced) {
    struct Case {
        std::string file;
        bool kept;
    };
    const std::string minimal = R"({"download_location":"/games","initialized":true})";
    const std::vector<Case> cases = {
        {minimal, true},
        {R"({"download_location":"/games","initialized":true,"extra":[1,2]})", true},
        {R"({"download_location":"/games","initialized":"yes"})", false},
        {R"({"download_location":"/games","download_location":"/x","initialized":true})", false},
        {minimal + " trailing", false},
        {R"({"download_location":"/games","initialized":true,"profile_versions":{"beta":null}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_text(settings_file(), c.file);
        ASSERT_TRUE(call("init"));
        if (c.kept) {
            EXPECT_EQ(read_text(settings_file()), c.file); // not rewritten by a successful read
            EXPECT_EQ(*call("get_download_location"), "/games");
        } else {
            EXPECT_TRUE(
                read_text(settings_file()).starts_with("{\"download_location\":\"" + data_dir().string()));
        }
    }
}

TEST_F(InitTest, RecordedVersionsAreKeptEmptyOnesDetectedAgain) {
    write_text(data_dir() / "Vornhold 2 CE/vornhold2", "build 2.0.0.1");
    write_text(data_dir() / "Vornhold 2 CE - Beta/vornhold2", "build 3.0.0.1");
    write_text(
        settings_file(),
        R"({"download_location":"/tmp","initialized":true,"profile_versions":{"latest":"1.0","beta":""}})");
    ASSERT_TRUE(call("init"));
    EXPECT_EQ(*call("get_installed_version", {{"appName", "Vornhold 2"}, {"profile", "latest"}}), "1.0");
    EXPECT_EQ(*call("get_installed_version", {{"appName", "Vornhold 2"}, {"profile", "beta"}}), "3.0.0.1");
}

TEST_F(InitTest, TempIsEmptiedAndASecondInitReloads) {
    ASSERT_TRUE(call("init"));
    write_text(launcher() / "Temp/leftover.tar.gz", "x");
    write_text(settings_file(), R"({"download_location":"/elsewhere","initialized":true})");
    ASSERT_TRUE(call("init"));
    EXPECT_TRUE(stdfs::is_empty(launcher() / "Temp"));
    EXPECT_EQ(*call("get_download_location"), "/elsewhere");
    EXPECT_EQ(*call("is_initialized"), true);
}

// A download working in "Temp" keeps it as it is; once it ends, the next `init` empties it.
TEST_F(InitTest, TempInUseIsLeftUntilItsUserEnds) {
    ASSERT_TRUE(call("init"));
    auto lease = state.lease_temp();
    write_text(launcher() / "Temp/update.tar.gz", "half a download");
    ASSERT_TRUE(call("init"));
    EXPECT_EQ(read_text(launcher() / "Temp/update.tar.gz"), "half a download");
    lease.reset();
    ASSERT_TRUE(call("init"));
    EXPECT_TRUE(stdfs::is_empty(launcher() / "Temp"));
}

// A link in the place of "Temp" goes; what it leads to stays as it was.
TEST_F(InitTest, ALinkInThePlaceOfTempIsNotFollowed) {
    ASSERT_TRUE(call("init"));
    write_text(tmp.path() / "elsewhere/notes.txt", "mine");
    stdfs::remove(launcher() / "Temp");
    stdfs::create_directory_symlink(tmp.path() / "elsewhere", launcher() / "Temp");
    ASSERT_TRUE(call("init"));
    EXPECT_FALSE(stdfs::is_symlink(launcher() / "Temp"));
    EXPECT_TRUE(stdfs::is_directory(launcher() / "Temp"));
    EXPECT_TRUE(stdfs::is_empty(launcher() / "Temp"));
    EXPECT_EQ(read_text(tmp.path() / "elsewhere/notes.txt"), "mine");
}

// `init` swaps a new folder in for "Temp" under a name it notes first. Killed before
// each step of that swap, the next `init` leaves nothing of its own beside "Temp", and
// what "Temp" held goes; the player's folders named like the swap's stay, even one the
// note names when it is older than the note (a note restored from a backup).
TEST_F(InitTest, AKillDuringTheSwapOfTempLeavesNothingOfItsOwnBesideIt) {
    ASSERT_TRUE(call("init"));
    write_text(launcher() / ".Temp-4242/mine.txt", "the player's");
    stdfs::create_directories(launcher() / ".Temp-77");
    const std::set<std::string> players = {".Temp-4242", ".Temp-77"};
    auto beside = [&] {
        std::set<std::string> out;
        for (const auto& e : stdfs::directory_iterator(launcher()))
            if (auto name = e.path().filename().string(); name.starts_with(".Temp")) out.insert(name);
        return out;
    };
    for (std::string at : {"note", "make", "swap", "move", "empty"}) {
        SCOPED_TRACE("killed before the step " + at);
        write_text(launcher() / "Temp/update.tar.gz", "an old download");
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            observe_temp_steps([at](std::string_view step) {
                if (step == at) ::raise(SIGKILL);
            });
            (void)init(state);
            ::_exit(3);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "never came to " << at;
        if (at == "move") {
            bool held = false;
            for (const auto& name : beside())
                held = held || stdfs::exists(launcher() / name / "update.tar.gz");
            EXPECT_TRUE(held) << "the kill left no folder holding what Temp held";
        }
        ASSERT_TRUE(call("init"));
        EXPECT_EQ(beside(), players);
        EXPECT_TRUE(stdfs::is_empty(launcher() / "Temp"));
        EXPECT_EQ(read_text(launcher() / ".Temp-4242/mine.txt"), "the player's");
        if (HasFailure()) return;
    }
    // A note written a while after the folder it names was made.
    const auto later = std::chrono::system_clock::now() + std::chrono::seconds(5);
    write_text(launcher() / ".Temp.swap",
               Json{{"name", ".Temp-4242"},
                    {"since",
                     std::chrono::duration_cast<std::chrono::nanoseconds>(later.time_since_epoch()).count()},
                    {"ino", 0},
                    {"btime", 0}}
                   .dump());
    ASSERT_TRUE(call("init"));
    EXPECT_EQ(beside(), players);
    EXPECT_EQ(read_text(launcher() / ".Temp-4242/mine.txt"), "the player's");
}

TEST_F(InitTest, WhatAKilledSettingsSaveLeftGoesAtTheNextStart) {
    const std::string settings = R"({"download_location":"/games","initialized":true})";
    write_text(settings_file(), settings);
    write_text(launcher() / "settings.json.tmp-3141592653", R"({"download_location":"/ga)");
    write_text(launcher() / "settings.json.tmp-27", "");
    write_text(launcher() / "settings.json.bak", "not ours");
    ASSERT_TRUE(call("init"));
    EXPECT_FALSE(stdfs::exists(launcher() / "settings.json.tmp-3141592653"));
    EXPECT_FALSE(stdfs::exists(launcher() / "settings.json.tmp-27"));
    EXPECT_TRUE(stdfs::exists(launcher() / "settings.json.bak"));
    EXPECT_EQ(read_text(settings_file()), settings);
}

TEST_F(InitTest, FailuresAnswerTheirTexts) {
    write_text(data_dir() / "Vornhold 2", "a file where the folder belongs");
    auto r = call("init");
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().starts_with("Failed to create launcher directory.\nOs { code: 20, kind: NotADirectory"))
        << r.error();
    EXPECT_TRUE(state.init_gate_open()); // a failed init still lets waiting commands go on

    stdfs::remove(data_dir() / "Vornhold 2");
    stdfs::create_directories(settings_file()); // present, but cannot be read
    auto open = call("init");
    ASSERT_FALSE(open);
    EXPECT_TRUE(open.error().starts_with("Failed to open settings.json file.\nOs { code: 21"))
        << open.error();
    EXPECT_TRUE(stdfs::is_directory(settings_file()));
}

TEST_F(InitTest, ASettingsFileThatIsNoRegularFileFailsInitAtOnceAndIsLeftAlone) {
    stdfs::create_directories(launcher());
    ASSERT_EQ(::mkfifo((launcher() / "pipe").c_str(), 0600), 0);
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string detail;
    };
    const std::string not_regular = "Custom { kind: InvalidInput, error: \"not a regular file\" }";
    const std::vector<Case> cases = {
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(settings_file().c_str(), 0600), 0); }, not_regular},
        {"a link to a pipe", [&] { stdfs::create_symlink(launcher() / "pipe", settings_file()); },
         not_regular},
        {"a link to /dev/zero", [&] { stdfs::create_symlink("/dev/zero", settings_file()); }, not_regular},
        {"a file of 2 MiB",
         [&] {
             write_text(settings_file(), "");
             stdfs::resize_file(settings_file(), 2u << 20);
         },
         "Os { code: 27, kind: FileTooLarge, message: \"File too large\" }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        stdfs::remove(settings_file(), ec);
        c.make();
        const auto kind = stdfs::symlink_status(settings_file()).type();
        auto r = call("init");
        // A reader stuck on a pipe is let go, so that a failing case does not hang the rest.
        for (auto pipe : {settings_file(), launcher() / "pipe"}) {
            int w = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (w >= 0) ::close(w);
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Failed to open settings.json file.\n" + c.detail);
        EXPECT_EQ(stdfs::symlink_status(settings_file()).type(), kind); // not replaced by defaults
    }
    // The lock is free again: a command that reads the state answers.
    EXPECT_TRUE(call("is_initialized"));
}

// Beside a folder's ledger its last holder notes what it left (for `exists`, which
// never reads the whole ledger). A note older than the ledger's last lines is not
// believed: one restored from a backup, or kept by a power cut that kept the lines,
// or made by hand, does not make an install a kill cut short look finished.
TEST_F(InitTest, ANoteOlderThanItsLedgerHidesNoUnfinishedInstall) {
    ASSERT_TRUE(call("init"));
    const auto folder = data_dir() / "Vornhold 2 CE";
    const Json latest = {{"appName", "Vornhold 2"}, {"profile", "latest"}};
    struct Case {
        const char* what;
        std::function<std::string(const std::string& before)> note;
    };
    const std::vector<Case> cases = {
        {"the note from before the install", [](const std::string& before) { return before; }},
        {"made by hand, saying the install is done",
         [](const std::string& before) {
             auto j = Json::parse(before);
             j["install"] = "done";
             j.erase("ledger");
             return j.dump();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(folder);
        stdfs::remove_all(launcher() / "ledgers");
        write_text(folder / "notes.txt", "the player's");
        {
            auto l = ledger::Ledger::open(launcher(), folder).value();
            // A note as new as its ledger is believed: only it says a holder has the ledger.
            EXPECT_TRUE(ledger::Ledger::peek(launcher(), folder).pending);
        }
        EXPECT_FALSE(ledger::Ledger::peek(launcher(), folder).pending);
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        char key[48];
        std::snprintf(key, sizeof key, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        const auto note = launcher() / "ledgers" / (std::string(key) + ".state");
        const auto before = read_text(note);

        // An install killed once the game's executable landed.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto l = ledger::Ledger::open(launcher(), folder);
            if (!l) ::_exit(2);
            auto tx = l->begin("install");
            auto file = tx.create("vornhold2", ledger::Meta::install(), 0755);
            if (!file || !fs::write_all(file->get(), "binary 1.0.0.1 end") ||
                !tx.landed("vornhold2", {}, file->get()))
                ::_exit(2);
            ::raise(SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        ASSERT_TRUE(stdfs::exists(folder / "vornhold2"));

        write_text(note, c.note(before));
        EXPECT_EQ(*call("exists", latest), false);
        ASSERT_TRUE(call("init")); // settles the install: what it landed goes
        EXPECT_FALSE(stdfs::exists(folder / "vornhold2"));
        EXPECT_EQ(read_text(folder / "notes.txt"), "the player's");
        EXPECT_EQ(*call("exists", latest), false);
        EXPECT_EQ(*call("get_installed_version", latest), nullptr);
    }
}

TEST_F(InitTest, CommandsThatReadTheStateWaitForTheFirstInit) {
    write_text(settings_file(), R"({"download_location":"/games","initialized":true})");
    auto sync = test::start_command(table, host, state, "get_download_location", Json::object());
    auto async = test::start_command(table, host, state, "is_initialized", Json::object());
    auto free = test::start_command(table, host, state, "is_game_running", {{"profile", "latest"}});
    EXPECT_TRUE(free->ready()); // needs no state
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    host.drain_main();
    EXPECT_FALSE(sync->ready());
    EXPECT_FALSE(async->ready());
    ASSERT_TRUE(call("init"));
    EXPECT_EQ(*sync->wait(host), "/games");
    EXPECT_EQ(*async->wait(host), true);
}

} // namespace
} // namespace vh::app
