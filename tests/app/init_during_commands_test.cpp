// A page reload while a long command holds its folder: `init` and the rows the
// window runs on its own thread answer without waiting for that command.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/hash.hpp"
#include "game/game_fixture.hpp"
#include "ledger/ledger.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;

// Holds every ledger act of the process at its first change of a path, until let go.
class Hold {
  public:
    explicit Hold(std::string act) : act_(std::move(act)) {
        ledger::observe_acts([this](std::string_view act, std::string_view) {
            if (act != act_) return;
            std::unique_lock lock(mutex_);
            held_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return released_; });
        });
    }
    ~Hold() {
        release();
        ledger::observe_acts({});
    }
    bool wait_held() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

  private:
    std::string act_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false, released_ = false;
};

// Lets the command go and waits for it, however the test ends.
struct LetGo {
    Hold& hold;
    std::thread& command;
    ~LetGo() {
        hold.release();
        if (command.joinable()) command.join();
    }
};

class InitDuringCommandsTest : public GameFixture {
  protected:
    // A game folder whose two files the patch fetches.
    void serve_patch() {
        stdfs::create_directories(install_dir());
        Json files = Json::object();
        for (const auto& [path, content] :
             {std::pair<std::string, std::string>{"vornhold2", "exe"}, {"data/a.dat", "a"}}) {
            files[path] = {{"sha256", hash::sha256_hex(content)}, {"size", content.size()}};
            server.serve_text("/rel/files/" + path, content);
        }
        server.serve_text("/rel/manifest.json", Json{{"version", "1"}, {"files", files}}.dump());
    }
    Result<Json> call_patch() {
        return call("patch_update",
                    {{"appName", "Vornhold 2"}, {"profile", "latest"}, {"manifestUrl", server.url("/rel/manifest.json")}},
                    120000);
    }

    // What answers while the command is held: a second `init` (a page reload) and the
    // rows the window's own thread runs, each within the call's bound.
    void expect_answers_while_held(const std::atomic<bool>& command_done) {
        auto init = call("init", Json::object(), 60000);
        EXPECT_TRUE(init) << (init ? "" : init.error());
        auto location = call("get_profile_location", {{"profile", "latest"}}, 60000);
        ASSERT_TRUE(location) << location.error();
        EXPECT_EQ(*location, install_dir().string());
        EXPECT_TRUE(call("get_download_location", Json::object(), 60000));
        EXPECT_TRUE(call("exists", {{"appName", "Vornhold 2"}, {"profile", "latest"}}, 60000));
        EXPECT_FALSE(command_done.load()) << "the command ended before the answers: they showed nothing";
        EXPECT_TRUE(call("cancel_task", Json::object(), 60000));
    }
};

TEST_F(InitDuringCommandsTest, APatchHoldingItsFolderDoesNotHoldInitNorTheWindow) {
    serve_patch();
    std::atomic<bool> done{false};
    Result<Json> patched = fail("not run");
    {
        Hold hold("move in"); // the first file the patch lands: it holds the folder's ledger then
        std::thread patch;
        LetGo let_go{hold, patch};
        patch = std::thread([&] {
            patched = call_patch();
            done = true;
        });
        ASSERT_TRUE(hold.wait_held()) << "the patch never reached its folder";
        expect_answers_while_held(done);
    }
    // The cancel raised meanwhile may have stopped it; either way it answered.
    EXPECT_TRUE(patched || patched.error() == "CANCELLED") << patched.error();
}

TEST_F(InitDuringCommandsTest, AnInstallUnpackingIntoItsFolderDoesNotHoldInitNorTheWindow) {
    auto src = tmp.path() / "build";
    write_text(src / "vornhold2", "#!/bin/sh\n");
    write_text(src / "data/pak0.dat", "data");
    sh("cd " + quote(src) + " && tar -czf " + quote(tmp.path() / "build.tar.gz") + " .");
    server.handle("/build.tar.gz", [path = tmp.path() / "build.tar.gz"](const HttpRequest&) {
        HttpResponse r;
        r.file = path;
        return r;
    });
    std::atomic<bool> done{false};
    Result<Json> installed = fail("not run");
    {
        Hold hold("create"); // the first entry unpacked
        std::thread install;
        LetGo let_go{hold, install};
        install = std::thread([&] {
            installed = call("download_and_install",
                             {{"appName", "Vornhold 2"},
                              {"profile", "latest"},
                              {"zipUrls", {server.url("/build.tar.gz")}},
                              {"sigUrls", Json::array()}},
                             120000);
            done = true;
        });
        ASSERT_TRUE(hold.wait_held()) << "the install never reached its folder";
        expect_answers_while_held(done);
        // Until it is let go, the channel is no game to play.
        EXPECT_EQ(*call("exists", {{"appName", "Vornhold 2"}, {"profile", "latest"}}), false);
    }
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*call("exists", {{"appName", "Vornhold 2"}, {"profile", "latest"}}), true);
}

// A patch that starts while `init` empties the temporary folder fetches into the
// folder that stays: its downloads are still there when it moves them into the game,
// and what an earlier run left goes all the same.
TEST_F(InitDuringCommandsTest, APatchStartingWhileInitEmptiesTheTemporaryFolderKeepsItsDownloads) {
    serve_patch();
    write_text(temp_dir() / "left by an earlier run", "x");
    struct Unobserve {
        ~Unobserve() { app::observe_temp_emptying({}); }
    } unobserve;
    Result<Json> patched = fail("not run");
    Result<> again = fail("not run");
    {
        Hold hold("move in"); // its first download, fetched and about to be moved in
        std::thread patch;
        LetGo let_go{hold, patch};
        bool reached = false;
        app::observe_temp_emptying([&] {
            patch = std::thread([&] { patched = call_patch(); });
            reached = hold.wait_held();
        });
        again = app::init(state);
        ASSERT_TRUE(reached) << "the patch never fetched a file";
    }
    ASSERT_TRUE(again) << again.error();
    ASSERT_TRUE(patched) << patched.error();
    EXPECT_EQ(read_text(install_dir() / "vornhold2"), "exe");
    EXPECT_EQ(read_text(install_dir() / "data/a.dat"), "a");
    EXPECT_FALSE(stdfs::exists(temp_dir() / "left by an earlier run"));
    EXPECT_TRUE(stdfs::is_directory(temp_dir()));
}

} // namespace
} // namespace vh::test
