// The mods command rows, their argument decoding, and one mod's whole life through
// the command table: download, unpack, hash, record, enable, reorder, remove.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "mods/folders.hpp"
#include "mods_fixture.hpp"
#include "support/http_server.hpp"

namespace vh::test {
namespace {

using app::Json;

class ModsCommandsTest : public ModsFixture {};

// Each listed command is Sync and waits for init. hash_file is Sync but does not wait for init,
// and download_mod_file is Async and waits for init.
TEST_F(ModsCommandsTest, EveryModsCommandIsRegisteredWithItsKind) {
    const std::vector<std::string> sync_rows = {"get_mods_dir",
                                                "get_mod_folder_path",
                                                "get_game_folder_path",
                                                "reveal_mod_folder",
                                                "load_mod_manifest",
                                                "save_mod_manifest",
                                                "reorder_mod",
                                                "restore_mod_filenames",
                                                "enable_mod",
                                                "disable_mod",
                                                "enable_mod_file",
                                                "disable_mod_file",
                                                "enable_map",
                                                "disable_map",
                                                "uninstall_map",
                                                "uninstall_mod",
                                                "delete_mod_files",
                                                "extract_mod_package",
                                                "commit_mod_package",
                                                "discard_mod_package",
                                                "scan_game_mods",
                                                "detect_unknown_mods",
                                                "import_mod_files",
                                                "read_mod_file_content",
                                                "write_mod_file_content"};
    for (const auto& name : sync_rows) {
        const auto* row = table.find(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->kind, app::CommandKind::Sync) << name;
        EXPECT_TRUE(row->waits_for_init) << name;
    }
    const auto* hash = table.find("hash_file");
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(hash->kind, app::CommandKind::Sync);
    EXPECT_FALSE(hash->waits_for_init);
    // Every one answers from a worker: none holds up the window.
    for (auto name : sync_rows) {
        EXPECT_TRUE(table.find(name)->on_worker) << name;
    }
    EXPECT_TRUE(hash->on_worker);
    const auto* download = table.find("download_mod_file");
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->kind, app::CommandKind::Async);
    EXPECT_TRUE(download->waits_for_init);
}

// Decoding reports the first failing argument in the row's order. The second case lacks profile
// and also has a string loadOrder, yet only profile is named. An optional argument such as
// enable_mod's filenames is type-checked when given.
TEST_F(ModsCommandsTest, ArgumentsAreDecodedInRowOrder) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"enable_mod",
         {{"profile", "latest"}, {"modId", "m"}},
         "invalid args `loadOrder` for command `enable_mod`: command enable_mod missing required key "
         "loadOrder"},
        {"enable_mod",
         {{"modId", "m"}, {"loadOrder", "1"}},
         "invalid args `profile` for command `enable_mod`: command enable_mod missing required key profile"},
        {"enable_mod",
         {{"profile", "latest"}, {"modId", "m"}, {"loadOrder", 1u}, {"filenames", "a.qvz"}},
         "invalid args `filenames` for command `enable_mod`: invalid type: string \"a.qvz\", expected a "
         "sequence"},
        {"write_mod_file_content",
         {{"profile", "latest"},
          {"modId", "m"},
          {"filename", "a.xml"},
          {"content", "c"},
          {"loadOrder", 0u},
          {"isEnabled", "yes"}},
         "invalid args `isEnabled` for command `write_mod_file_content`: invalid type: string \"yes\", "
         "expected a "
         "boolean"},
        {"import_mod_files",
         {{"profile", "latest"}, {"modId", "m"}, {"filenames", nullptr}},
         "invalid args `filenames` for command `import_mod_files`: invalid type: null, expected a sequence"},
        {"hash_file", Json::object(),
         "invalid args `path` for command `hash_file`: command hash_file missing "
         "required key path"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r) << c.command;
        EXPECT_EQ(r.error(), c.error);
    }
    // The missing folder shows that none of the calls above got past decoding.
    EXPECT_FALSE(stdfs::exists(state.inner().launcher_dir / "mods")) << "no operation ran";
    auto extra = call("get_mods_dir", {{"profile", "latest"}, {"appName", "Vornhold 2"}});
    EXPECT_TRUE(extra) << "extra keys are ignored";
}

// Each command is dispatched with a callback that records its thread. The test waits up to 30
// seconds, then checks that the answer came from another thread. Several calls name files that
// don't exist, since only where the answer comes from is checked, not whether it succeeded.
TEST_F(ModsCommandsTest, ModsCommandsAnswerFromAWorker) {
    put(game_dir() / "resources_hud.qvz", "hud");
    put(tmp.path() / "file", "x");
    // A 1 << 20 byte archive gives enable_mod real copying to do.
    put(mod_dir("big") / "resources_big.qvz", std::string(1 << 20, 'b'));
    const std::vector<std::pair<std::string, Json>> calls = {
        {"enable_mod", {{"profile", "latest"}, {"modId", "big"}, {"loadOrder", 1u}}},
        {"reorder_mod",
         {{"profile", "latest"}, {"modId", "big"}, {"oldLoadOrder", 1u}, {"newLoadOrder", 2u}}},
        {"disable_mod", {{"profile", "latest"}, {"modId", "big"}}},
        {"enable_mod_file",
         {{"profile", "latest"}, {"modId", "big"}, {"filename", "resources_big.qvz"}, {"loadOrder", 1u}}},
        {"disable_mod_file", {{"profile", "latest"}, {"modId", "big"}, {"filename", "resources_big.qvz"}}},
        {"save_mod_manifest",
         {{"profile", "latest"}, {"manifest", {{"version", 1u}, {"mods", Json::array()}}}}},
        {"get_mods_dir", {{"profile", "latest"}}},
        {"hash_file", {{"path", (tmp.path() / "file").string()}}},
        {"scan_game_mods", {{"profile", "latest"}}},
        {"detect_unknown_mods", {{"profile", "latest"}}},
        {"extract_mod_package", {{"profile", "latest"}, {"modId", "m"}, {"archiveFilename", "gone.zip"}}},
        {"import_mod_files", {{"profile", "latest"}, {"modId", "custom-1"}, {"filenames", {"gone.qvz"}}}},
    };
    for (const auto& [name, args] : calls) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<std::thread::id> answered_on;
        // The result is ignored: the callback only records its thread under the mutex and wakes
        // the waiter.
        table.dispatch(name, args, app::CommandContext{host, state}, [&](Result<Json>) {
            std::lock_guard lock(m);
            answered_on = std::this_thread::get_id();
            cv.notify_all();
        });
        std::unique_lock lock(m);
        // The predicate covers spurious wakeups and a callback that ran before the wait began.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answered_on.has_value(); }))
            << name;
        EXPECT_NE(*answered_on, std::this_thread::get_id()) << name;
    }
}

// "resources0.qvz" is the game's own: no mod command removes, replaces or moves it.
TEST_F(ModsCommandsTest, TheBaseArchiveIsNeverTouched) {
    struct Case {
        const char* command;
        Json args;
        std::string error; // "" for success
    };
    // Disabling and uninstalling succeed and leave the base archive alone, also when the file is
    // named in another case. Restoring onto resources0.qvz and importing it are refused outright.
    const std::vector<Case> cases = {
        {"disable_mod", {{"profile", "latest"}, {"modId", "total"}}, ""},
        {"disable_mod_file", {{"profile", "latest"}, {"modId", "total"}, {"filename", "resources0.qvz"}}, ""},
        {"disable_mod_file", {{"profile", "latest"}, {"modId", "total"}, {"filename", "Resources0.QVZ"}}, ""},
        {"uninstall_mod", {{"profile", "latest"}, {"modId", "total"}}, ""},
        {"restore_mod_filenames",
         {{"profile", "latest"}, {"modId", "total"}, {"loadOrder", 4u}},
         "Cannot rename 'resources4-0.qvz' to 'resources0.qvz': that name belongs to the game's own base "
         "archive."},
        {"import_mod_files",
         {{"profile", "latest"}, {"modId", "custom-1"}, {"filenames", {"ui.xml", "resources0.qvz"}}},
         "Cannot import 'resources0.qvz': it is the game's own base archive."},
    };
    // Each case sets up the game's own resources0.qvz, a mod "total" carrying a replacement of it,
    // that replacement in the game under its order-4 name, and a plain ui.xml.
    for (const auto& c : cases) {
        stdfs::remove_all(mods_dir());
        stdfs::remove_all(game_dir());
        put(mod_dir("total") / "resources0.qvz", "a mod's replacement");
        put(game_dir() / "resources0.qvz", "the game's own");
        put(game_dir() / "resources4-0.qvz", "a mod's replacement");
        put(game_dir() / "ui.xml", "ui");
        forget_ledgers();
        auto r = call(c.command, c.args);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.command << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.command;
            EXPECT_EQ(r.error(), c.error) << c.command;
        }
        // Checked after every case, whether it succeeded or was refused. ui.xml still being in the
        // game shows the refused import moved none of its files, not even the one listed first.
        EXPECT_EQ(get(game_dir() / "resources0.qvz"), "the game's own") << c.command;
        EXPECT_TRUE(stdfs::exists(game_dir() / "ui.xml")) << c.command;
    }
}

// Holds the lock of a profile's game folder as a running mods command would.
struct HeldLock {
    // An optional so the test can take the lock before the commands start and release it with
    // reset when it chooses.
    std::optional<mods::GameFolderLock> lock;
};

// Waits (bounded) until `n` callers wait for the lock of the profile's game folder.
bool wait_for_waiters(const app::State& state, const std::string& profile, std::size_t n) {
    // Polls the waiter count, yielding between checks. It gives up with false after 30 seconds so
    // a hang fails the test instead of blocking it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (mods::game_folder_lock_waiters(state, profile) < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// While one mods command works on a game folder, every other one for that folder
// waits for it, also two reorders sent together; another game folder is not held up.
TEST_F(ModsCommandsTest, OneModsCommandPerGameFolderAtATime) {
    put(mod_dir("a") / "resources_a.qvz", "a");
    put(game_dir() / "resources1-_a.qvz", "a");
    put(mod_dir("b") / "resources_b.qvz", "b");
    put(game_dir() / "resources3-_b.qvz", "b");
    put(game_dir() / "ui.xml", "the player's");
    HeldLock held;
    // The lock is taken before any command starts, so all three must queue behind it.
    held.lock.emplace(mods::lock_game_folder(state, "latest"));

    auto first =
        start_command(table, host, state, "reorder_mod",
                      {{"profile", "latest"}, {"modId", "a"}, {"oldLoadOrder", 1u}, {"newLoadOrder", 2u}});
    auto second =
        start_command(table, host, state, "reorder_mod",
                      {{"profile", "latest"}, {"modId", "b"}, {"oldLoadOrder", 3u}, {"newLoadOrder", 4u}});
    // One of those that always ran on a worker waits the same way.
    auto import = start_command(table, host, state, "import_mod_files",
                                {{"profile", "latest"}, {"modId", "custom-1"}, {"filenames", {"ui.xml"}}});
    // Three waiters means all three commands have reached the lock. Only then do the not-ready
    // checks show waiting rather than a slow start.
    ASSERT_TRUE(wait_for_waiters(state, "latest", 3));
    EXPECT_FALSE(first->ready());
    EXPECT_FALSE(second->ready());
    EXPECT_FALSE(import->ready());
    EXPECT_EQ(names_in(game_dir()),
              (std::vector<std::string>{"resources1-_a.qvz", "resources3-_b.qvz", "ui.xml"}))
        << "nothing moved yet";

    // The other profile's game folder is free.
    auto beta = call("get_mods_dir", {{"profile", "beta"}});
    // This returns while latest is still held, so the lock is per game folder.
    ASSERT_TRUE(beta) << beta.error();

    // Releasing the lock lets the queued commands run, and each must then succeed.
    held.lock.reset();
    auto r1 = first->wait(host);
    auto r2 = second->wait(host);
    auto r3 = import->wait(host);
    ASSERT_TRUE(r1) << r1.error();
    ASSERT_TRUE(r2) << r2.error();
    ASSERT_TRUE(r3) << r3.error();
    // Both reorders took effect, and ui.xml is gone from the game. The import moved it into
    // custom-1's folder with the player's content.
    EXPECT_EQ(names_in(game_dir()), (std::vector<std::string>{"resources2-_a.qvz", "resources4-_b.qvz"}));
    EXPECT_EQ(get(mod_dir("custom-1") / "ui.xml"), "the player's");
    // No caller is still counted as waiting once all three have finished.
    EXPECT_EQ(mods::game_folder_lock_waiters(state, "latest"), 0u);
}

// A command sent before init stays pending while the main queue is drained. launcher_dir is set
// under the write lock only afterwards, and opening the init gate lets the command run and answer
// a path built from that later value.
TEST(ModsCommandsBeforeInit, WaitForTheFirstInit) {
    TempDir tmp;
    FakeHost host;
    app::State state;
    auto table = app::make_command_table();
    auto pending = start_command(table, host, state, "get_mods_dir", {{"profile", "latest"}});
    host.drain_main(50);
    EXPECT_FALSE(pending->ready());
    {
        auto lock = state.write_lock();
        state.inner().launcher_dir = tmp.path() / "launcher";
    }
    state.open_init_gate();
    auto r = pending->wait(host);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (tmp.path() / "launcher/mods/latest").string());
}

// One mod end to end: a zip is served over a local HTTP server and downloaded, then extracted to
// staging, hashed there, committed and recorded. It is then enabled, reordered, edited and
// uninstalled.
TEST_F(ModsCommandsTest, AModFromDownloadToRemoval) {
    auto pkg = tmp.path() / "pkg";
    put(pkg / "HUD Pack/resources_hud.qvz", "hud archive");
    put(pkg / "HUD Pack/config/hud.xml", "<hud/>");
    put(pkg / "HUD Pack/readme.txt", "read me");
    // Needs the zip tool. The archive nests the files under a "HUD Pack" folder, with hud.xml one
    // level deeper in config.
    ASSERT_EQ(run_in(pkg, "zip -qr ../hud-pack-1.0.zip 'HUD Pack'"), 0);
    HttpServer server;
    server.serve_directory("/files/", tmp.path());

    auto path = call("download_mod_file", {{"profile", "latest"},
                                           {"modId", "hud-pack"},
                                           {"url", server.url("/files/hud-pack-1.0.zip")},
                                           {"filename", "hud-pack-1.0.zip"}});
    ASSERT_TRUE(path) << path.error();
    auto rows = call("extract_mod_package",
                     {{"profile", "latest"}, {"modId", "hud-pack"}, {"archiveFilename", "hud-pack-1.0.zip"}});
    ASSERT_TRUE(rows) << rows.error();
    // One row for each of the three packaged files.
    ASSERT_EQ(rows->size(), 3u);
    auto mods_folder = call("get_mods_dir", {{"profile", "latest"}})->get<std::string>();
    Json files = Json::array();
    for (const auto& row : *rows) {
        // Until the page commits them, the new files wait in the staging folder.
        auto hash =
            call("hash_file",
                 {{"path", mods_folder + "/hud-pack/.incoming/files/" + row["filename"].get<std::string>()}});
        ASSERT_TRUE(hash) << hash.error();
        // The rows give name, type and size, and hash_file gives the hash. Together they build the
        // record saved with the manifest.
        files.push_back({{"filename", row["filename"]},
                         {"hash", *hash},
                         {"type", row["file_type"]},
                         {"enabled", true},
                         {"size", row["size"]}});
    }
    Json mod = {{"id", "hud-pack"},
                {"apiModId", 3u},
                {"name", "HUD Pack"},
                {"author", "Ann"},
                {"installedVersion", "1.0"},
                {"installedVersionId", 31u},
                {"enabled", true},
                {"loadOrder", 1u},
                {"files", files},
                {"isCustom", false},
                {"isMap", false},
                {"installedAt", "2024-05-01T00:00:00Z"}};
    ASSERT_TRUE(call("commit_mod_package", {{"profile", "latest"}, {"modId", "hud-pack"}}));
    ASSERT_TRUE(call("save_mod_manifest",
                     {{"profile", "latest"}, {"manifest", {{"version", 1u}, {"mods", Json::array({mod})}}}}));

    auto replaced = call("enable_mod", {{"profile", "latest"}, {"modId", "hud-pack"}, {"loadOrder", 1u}});
    ASSERT_TRUE(replaced) << replaced.error();
    // Enabling puts hud.xml under its plain name at the game folder's top and the archive under
    // its order-1 name. readme.txt does not reach the game.
    EXPECT_EQ(names_in(game_dir()), (std::vector<std::string>{"hud.xml", "resources1-_hud.qvz"}));
    // With every file recorded in the manifest, nothing in the game counts as unknown.
    EXPECT_EQ(*call("detect_unknown_mods", {{"profile", "latest"}}), Json::array());

    ASSERT_TRUE(
        call("reorder_mod",
             {{"profile", "latest"}, {"modId", "hud-pack"}, {"oldLoadOrder", 1u}, {"newLoadOrder", 2u}}));
    EXPECT_EQ(names_in(game_dir()), (std::vector<std::string>{"hud.xml", "resources2-_hud.qvz"}));

    // The edit passes the mod's current order 2 and its enabled state, and reading back returns
    // the new content.
    auto edited = call("write_mod_file_content", {{"profile", "latest"},
                                                  {"modId", "hud-pack"},
                                                  {"filename", "hud.xml"},
                                                  {"content", "<hud v='2'/>"},
                                                  {"loadOrder", 2u},
                                                  {"isEnabled", true}});
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(*call("read_mod_file_content",
                    {{"profile", "latest"}, {"modId", "hud-pack"}, {"filename", "hud.xml"}}),
              "<hud v='2'/>");

    // Uninstalling empties the game folder and removes the mod folder, leaving only mods.json in
    // the profile's mods folder.
    ASSERT_TRUE(call("uninstall_mod", {{"profile", "latest"}, {"modId", "hud-pack"}}));
    EXPECT_TRUE(names_in(game_dir()).empty());
    EXPECT_EQ(names_in(mods_dir()), std::vector<std::string>{"mods.json"});
}

} // namespace
} // namespace vh::test
