// A child process runs the mods commands as the page would, over and over, and is
// killed (SIGKILL) at random moments; the next command settles what it left. After
// every kill each file of the player's is there unchanged and visible (or waits,
// recorded, under a copy that a mod put on its name), nothing is left that no
// ledger names, a mod folder holds one whole version of its mod, and an imported
// file is in the game or in a mod folder that "mods.json" lists. Switching everything
// off at the end gives back exactly the player's files. The kill moments come from
// a fixed seed; a failure names the seed and the round.
#include <random>
#include <set>
#include <thread>

#include "ledger/ledger.hpp"
#include "mods/enable.hpp"
#include "mods/folders.hpp"
#include "mods/game_files.hpp"
#include "mods/load_order.hpp"
#include "mods/names.hpp"
#include "mods/package.hpp"
#include "mods_fixture.hpp"
#include "support/kill_child.hpp"

namespace vh::test {
namespace {

using app::Json;
using Files = std::map<std::string, std::string>; // path below a folder -> content

[[noreturn]] void stop(const std::string& why) {
    throw std::runtime_error(why);
}
template <class T> void must(const Result<T>& r, const char* what) {
    if (!r) stop(std::string(what) + ": " + r.error());
}

class ModsKillTest : public SharedFolderFixture {
  protected:
    static Files tree(const stdfs::path& folder) { return files_below(folder); }

    // What the next command finds once it has settled: each player file at its name,
    // unchanged, or waiting (recorded) under a launcher's unchanged copy; every other
    // file one the ledger names as the launcher's, unchanged. `elsewhere` are player
    // files that may also be somewhere else (imported into a listed mod folder).
    void expect_settled(const Files& players, const std::set<std::string>& elsewhere = {}) {
        auto r = call("disable_mod", {{"profile", "latest"}, {"modId", "nothing-installed"}});
        ASSERT_TRUE(r) << r.error();
        auto l = ledger::Ledger::open(state.inner().launcher_dir, install());
        ASSERT_TRUE(l) << l.error().text;
        auto files = tree(game());
        std::set<std::string> explained;
        for (const auto* e : l->entries()) {
            if (!e->launchers()) continue;
            EXPECT_NE(l->launchers(e->path), nullptr) << e->path << " changed under the launcher";
            explained.insert(e->path.substr(5));
        }
        for (const auto& [name, content] : players) {
            if (files.contains(name) && files[name] == content) {
                explained.insert(name);
                continue;
            }
            bool waits = false;
            for (const auto* e : l->waiting_for("game/" + name)) {
                auto at = e->path.substr(5);
                if (!e->launchers() && files.contains(at) && files[at] == content) {
                    waits = true;
                    explained.insert(at);
                }
            }
            if (waits) {
                EXPECT_NE(l->launchers("game/" + name), nullptr) << "the player's " << name << " is hidden";
            } else if (!elsewhere.contains(name)) {
                ADD_FAILURE() << "the player's " << name << " is lost or changed";
            }
        }
        for (const auto& [name, content] : files)
            EXPECT_TRUE(explained.contains(name)) << name << " is left over: " << content.substr(0, 40);
        EXPECT_FALSE(ledger::Ledger::peek(state.inner().launcher_dir, mods_dir()).pending);
    }

    void kill_package_command(bool discard);
};

// Enabling and disabling mods, single files and maps, reordering, with two profiles
// that share one game folder and copies of theirs on the same names.
TEST_F(ModsKillTest, AKilledModsCommandLosesNothingAndHidesNothing) {
    const Files players = {{"ui.xml", "player: ui"},
                           {"Hud-1.qvz", "player: under a load-order name"},
                           {"notes.txt", "player: notes"},
                           {".ui.xml.aside-0000abcd", "player: named like a set-aside file"},
                           {".hud.qvz.part-7", "player: named like a temporary"},
                           {"maps/arena.map", "player: arena"}};
    lay(game(), players);
    const std::string big(256 << 10, 'm');
    lay(mod_dir("a"), {{"ui.xml", "a: ui"}, {"Hud.qvz", "a: " + big}, {"a.xml", "a: own"}});
    lay(mod_dir("arena"), {{"arena.map", "arena: map"}});
    lay(mod_dir("b", "beta"), {{"ui.xml", "b: ui"}, {"b.qvz", "b: " + big}});
    auto all_off = [&] {
        must(mods::disable_mod(state, "latest", "a"), "disable a");
        must(mods::disable_map(state, "latest", "arena"), "disable map");
        must(mods::disable_mod(state, "beta", "b"), "disable b");
    };
    // As the page does after a restart: what it records as on or off is switched so first.
    auto cycle = [&] {
        all_off();
        must(mods::enable_mod(state, "latest", "a", 1, std::nullopt), "enable a");
        must(mods::enable_mod(state, "beta", "b", 1, std::nullopt), "enable b");
        must(mods::enable_map(state, "latest", "arena"), "enable map");
        must(mods::disable_mod_file(state, "latest", "a", "ui.xml"), "a's ui.xml off");
        must(mods::enable_mod_file(state, "latest", "a", "ui.xml", 1), "a's ui.xml on");
        must(mods::reorder_mod(state, "latest", "a", 1, 2), "reorder a");
        all_off();
    };
    auto span = time_of(cycle);
    ASSERT_EQ(tree(game()), players);

    const std::uint32_t seed = 2201;
    std::mt19937 random(seed);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        std::uniform_int_distribution<long> when(0, span.count() * 2);
        run_and_kill(cycle, std::chrono::microseconds(when(random)));
        expect_settled(players);
        if (HasFailure()) return;
    }
    ASSERT_TRUE(call("uninstall_mod", {{"profile", "latest"}, {"modId", "a"}}));
    ASSERT_TRUE(call("uninstall_map", {{"profile", "latest"}, {"modId", "arena"}}));
    ASSERT_TRUE(call("uninstall_mod", {{"profile", "beta"}, {"modId", "b"}}));
    EXPECT_EQ(tree(game()), players);
}

// The page lists an imported mod before it asks for the import, and on "remove only"
// hands its files back to the game. Killed anywhere, the player's files are in the
// game or in the mod folder of a listed mod; never only in a folder nothing lists.
TEST_F(ModsKillTest, AKilledImportNeverStrandsThePlayersFiles) {
    const Files players = {{"ui.xml", "player: ui"},
                           {"resources_x.qvz", "player: " + std::string(128 << 10, 'x')},
                           {"notes.txt", "player: notes"}};
    lay(game(), players);
    const std::vector<std::string> taken = {"ui.xml", "resources_x.qvz"};
    auto manifest = [&](bool listed) {
        Json mods = Json::array();
        if (listed) {
            Json files = Json::array();
            for (const auto& f : taken)
                files.push_back({{"filename", f}, {"hash", ""}, {"type", mods::file_type_of(f)}});
            mods.push_back({{"id", "custom-1"},
                            {"name", "Local"},
                            {"author", "Custom"},
                            {"installedVersion", "1.0"},
                            {"enabled", false},
                            {"loadOrder", 1u},
                            {"files", files},
                            {"isCustom", true},
                            {"installedAt", "t"}});
        }
        auto parsed = mods::mod_manifest_from_json(Json{{"version", 1u}, {"mods", mods}});
        if (!parsed) stop(parsed.error());
        must(mods::save_mod_manifest(state, "latest", *parsed), "save");
    };
    auto cycle = [&] {
        manifest(true);
        must(mods::import_mod_files(state, "latest", "custom-1", taken), "import");
        must(mods::enable_mod(state, "latest", "custom-1", 1, std::nullopt), "enable");
        must(mods::restore_mod_filenames(state, "latest", "custom-1", 1), "restore names");
        must(mods::delete_mod_files(state, "latest", "custom-1"), "delete");
        manifest(false);
    };
    auto span = time_of(cycle);
    ASSERT_EQ(tree(game()), players);

    const std::uint32_t seed = 2202;
    std::mt19937 random(seed);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        std::uniform_int_distribution<long> when(0, span.count() * 2);
        run_and_kill(cycle, std::chrono::microseconds(when(random)));
        expect_settled(players, {taken.begin(), taken.end()});
        auto listed = mods::load_manifest_from_disk(mods_dir()).mods;
        for (const auto& name : taken) {
            auto in_game = tree(game());
            bool there = in_game.contains(name) && in_game[name] == players.at(name);
            bool kept = !listed.empty() && stdfs::exists(mod_dir("custom-1") / name) &&
                        get(mod_dir("custom-1") / name) == players.at(name);
            EXPECT_TRUE(there || kept) << name << " is neither in the game nor in a listed mod folder";
        }
        if (HasFailure()) return;
        // The page, started again, removes the listed mod with its files left in the game.
        if (!listed.empty()) {
            for (const auto& name : taken) {
                if (!stdfs::exists(game() / name) && stdfs::exists(mod_dir("custom-1") / name)) {
                    ASSERT_TRUE(call("enable_mod_file", {{"profile", "latest"},
                                                         {"modId", "custom-1"},
                                                         {"filename", name},
                                                         {"loadOrder", 1u}}));
                }
            }
            auto r = call("restore_mod_filenames",
                          {{"profile", "latest"}, {"modId", "custom-1"}, {"loadOrder", 1u}});
            ASSERT_TRUE(r) << r.error();
            ASSERT_TRUE(call("delete_mod_files", {{"profile", "latest"}, {"modId", "custom-1"}}));
            manifest(false);
        }
        Files now = tree(game());
        EXPECT_EQ(now, players);
        if (HasFailure()) return;
    }
}

// The player's imported "ui.xml" waits set aside under the copy of a mod of the other
// profile when the player removes the imported mod keeping its files in the game,
// and that mod is uninstalled afterwards. Killed before any change on the way, the
// page started again finishes what it was doing, and every file of the player's is
// back with its bytes: "ui.xml" once the other mod has gone, the imported "hud.xml"
// at its name with the newer one the player had put there beside it.
TEST_F(ModsKillTest, AKillDuringTheHandOverOfAnImportedFileNeverLosesIt) {
    const std::vector<std::string> taken = {"ui.xml", "hud.xml", "resources_x.qvz"};
    auto manifest = [&](bool listed) {
        Json mods = Json::array();
        if (listed) {
            Json files = Json::array();
            for (const auto& f : taken)
                files.push_back({{"filename", f}, {"hash", ""}, {"type", mods::file_type_of(f)}});
            mods.push_back({{"id", "custom-1"},
                            {"name", "Local"},
                            {"author", "Custom"},
                            {"installedVersion", "1.0"},
                            {"enabled", true},
                            {"loadOrder", 1u},
                            {"files", files},
                            {"isCustom", true},
                            {"installedAt", "t"}});
        }
        auto parsed = mods::mod_manifest_from_json(Json{{"version", 1u}, {"mods", mods}});
        if (!parsed) stop(parsed.error());
        must(mods::save_mod_manifest(state, "latest", *parsed), "save");
    };
    auto set_up = [&] {
        stdfs::remove_all(install());
        stdfs::remove_all(state.inner().launcher_dir / "mods");
        stdfs::remove_all(state.inner().launcher_dir / "ledgers");
        lay(game(), {{"ui.xml", "player: ui"},
                     {"hud.xml", "player: hud"},
                     {"resources_x.qvz", "player: archive"},
                     {"notes.txt", "player: notes"}});
        manifest(true);
        must(mods::import_mod_files(state, "latest", "custom-1", taken), "import");
        put(game() / "hud.xml", "player: a newer hud");
        must(mods::enable_mod(state, "latest", "custom-1", 1, std::nullopt), "enable");
        lay(mod_dir("other", "beta"), {{"ui.xml", "<other/>"}});
        must(mods::enable_mod(state, "beta", "other", 1, std::nullopt), "enable other");
    };
    // What the page does from the removal on, and what it does again after a restart.
    auto remove_only = [&] {
        must(mods::restore_mod_filenames(state, "latest", "custom-1", 1), "restore names");
        must(mods::delete_mod_files(state, "latest", "custom-1"), "delete");
        manifest(false);
    };
    auto other_leaves = [&] { must(mods::uninstall_mod(state, "beta", "other"), "uninstall other"); };
    const Files after = {{"ui.xml", "player: ui"},
                         {"hud.xml", "player: hud"},
                         {"hud.xml.original", "player: a newer hud"},
                         {"resources_x.qvz", "player: archive"},
                         {"notes.txt", "player: notes"}};

    int kills = 0;
    for (int n = 1; n < 40; ++n) {
        SCOPED_TRACE("killed before change " + std::to_string(n));
        set_up();
        bool killed = kill_before_act(
            [&] {
                remove_only();
                other_leaves();
            },
            n);
        if (!killed) break;
        ++kills;
        ASSERT_TRUE(call("disable_mod", {{"profile", "latest"}, {"modId", "nothing-installed"}}));
        if (!mods::load_manifest_from_disk(mods_dir()).mods.empty()) remove_only();
        other_leaves();
        EXPECT_EQ(tree(game()), after);
        if (HasFailure()) return;
    }
    EXPECT_GE(kills, 4) << "the removal and the uninstall change the game folder";
}

// A new version of a mod of 300 files replaces the installed one (whose ui.xml the
// player edited) and the page records it, or the page drops the new version unused.
// Killed anywhere, the mod folder holds exactly one of the versions, nothing of it
// hidden, and committing again never takes the new version's files for old ones.
void ModsKillTest::kill_package_command(bool discard) {
    auto version = [](int v) {
        Files files;
        for (int i = 0; i < 300; ++i)
            files["f" + std::to_string(i) + ".xml"] = "v" + std::to_string(v) + " file " + std::to_string(i);
        files["keep.qvz"] = "v" + std::to_string(v) + " keep";
        files["ui.xml"] = v == 1 ? "v1 ui, edited by the player" : "v2 ui";
        files[v == 1 ? "only-v1.xml" : "only-v2.xml"] = "v" + std::to_string(v);
        return files;
    };
    const Files v1 = version(1), v2 = version(2);
    auto visible = [&](const stdfs::path& folder) {
        Files out;
        for (const auto& name : names_in(folder))
            if (!name.starts_with(".") && stdfs::is_regular_file(folder / name))
                out[name] = get(folder / name);
        return out;
    };
    auto hidden_files = [&] {
        std::vector<std::string> out;
        for (const auto& name : names_in(mod_dir("m")))
            if (name.starts_with(".") && name != ".incoming") out.push_back(name);
        return out;
    };
    auto record = [&](const Files& files) {
        Json list = Json::array();
        for (const auto& [name, content] : files)
            list.push_back({{"filename", name}, {"hash", ""}, {"type", mods::file_type_of(name)}});
        auto parsed = mods::mod_manifest_from_json(Json{{"version", 1u},
                                                        {"mods", Json::array({{{"id", "m"},
                                                                               {"name", "M"},
                                                                               {"author", "A"},
                                                                               {"installedVersion", "1"},
                                                                               {"enabled", false},
                                                                               {"loadOrder", 1u},
                                                                               {"files", list},
                                                                               {"isCustom", false},
                                                                               {"installedAt", "t"}}})}});
        if (!parsed) stop(parsed.error());
        must(mods::save_mod_manifest(state, "latest", *parsed), "save");
    };
    // Staged whole, as unpacking leaves it once it has answered.
    auto stage = [&](const Files& files) {
        auto scratch = mod_dir("m") / ".incoming" / "unpacking";
        stdfs::remove_all(mod_dir("m") / ".incoming");
        lay(scratch, files);
        stdfs::rename(scratch, mod_dir("m") / ".incoming" / "files");
    };
    // The installed version v1, and v2 unpacked beside it.
    auto reset = [&] {
        stdfs::remove_all(mods_dir());
        lay(mod_dir("m"), v1);
        record(v1);
        stage(v2);
    };
    // What the page does once the package is unpacked; the child does it once and then
    // waits to be killed.
    auto act = [&] {
        if (discard) {
            must(mods::discard_mod_package(state, "latest", "m"), "discard");
            return;
        }
        must(mods::commit_mod_package(state, "latest", "m"), "commit");
        record(v2);
    };
    reset();
    auto span = time_of(act);

    int whole = 0, gone = 0; // the old version (the staged one for a discard) whole, or gone
    const std::uint32_t seed = discard ? 2204 : 2203;
    std::mt19937 random(seed);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        reset();
        bool done = false;
        std::uniform_int_distribution<long> when(0, span.count() * 3 / 2);
        run_and_kill(
            [&] {
                if (!done) act();
                done = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            std::chrono::microseconds(when(random)));
        ASSERT_TRUE(call("disable_mod", {{"profile", "latest"}, {"modId", "nothing-installed"}}));
        auto now = visible(mod_dir("m"));
        auto staged = visible(mod_dir("m") / ".incoming" / "files");
        ++(discard ? (staged.empty() ? gone : whole) : (now == v1 ? whole : gone));
        EXPECT_TRUE(now == v1 || (!discard && now == v2))
            << now.size() << " files: a mix of versions (keep.qvz: " << now["keep.qvz"] << ")";
        EXPECT_EQ(hidden_files(), std::vector<std::string>{});
        EXPECT_TRUE(staged.empty() || staged == v2) << staged.size() << " staged files";
        // The page, started again, commits what it had unpacked (if anything is left).
        auto again = call("commit_mod_package", {{"profile", "latest"}, {"modId", "m"}});
        if (!again) {
            EXPECT_TRUE(again.error().starts_with("Mod package not found: ")) << again.error();
        }
        auto after = visible(mod_dir("m"));
        EXPECT_TRUE(after == v1 || after == v2) << after.size() << " files after committing again";
        EXPECT_TRUE(after.contains("keep.qvz"));
        if (HasFailure()) return;
    }
    std::printf("killed with the %s whole %d times, gone %d times\n",
                discard ? "staged version" : "old version", whole, gone);
}

TEST_F(ModsKillTest, AKilledCommitLeavesOneWholeVersion) {
    kill_package_command(false);
}

TEST_F(ModsKillTest, AKilledDiscardLeavesTheInstalledVersionAndNoHalfPackage) {
    kill_package_command(true);
}

} // namespace
} // namespace vh::test
