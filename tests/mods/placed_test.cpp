// The mods commands remove, move or overwrite only what the launcher put into the
// game folder, keep what its copies replace, and settle what a killed command left.
#include "core/hash.hpp"
#include "mods/enable.hpp"
#include "mods/game_files.hpp"
#include "mods/load_order.hpp"
#include "mods/names.hpp"
#include "mods_fixture.hpp"

namespace vh::test {
namespace {

using app::Json;
using Files = std::map<std::string, std::string>; // name below the game folder -> content

// Fixture helpers used by every test below: lay writes files, game_files and hidden_files take a
// snapshot of the game folder, and record with save_manifest writes entries into "mods.json"
// through the command layer.
class PlacedTest : public ModsFixture {
  protected:
    // Each name is a path relative to folder and may hold a subfolder, as "maps/arena.map" does;
    // put is given the joined path.
    void lay(const stdfs::path& folder, const Files& files) {
        for (const auto& [name, content] : files)
            put(folder / name, content);
    }
    // Every file below the game folder with its content; hidden ones too.
    Files game_files() {
        // Keys are paths relative to game_dir(), such as "maps/arena.map", so one comparison
        // against a Files map checks both names and contents.
        Files out;
        std::error_code ec;
        // The error_code overloads end the walk at the first error instead of throwing, so a
        // missing game folder gives an empty map.
        for (auto it = stdfs::recursive_directory_iterator(game_dir(), ec);
             !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
            // Only regular files count: an empty "maps" folder or any other directory never shows
            // up in a comparison.
            if (it->is_regular_file())
                out[stdfs::relative(it->path(), game_dir()).string()] = get(it->path());
        }
        return out;
    }
    // Files whose own name starts with a dot, at any depth; "maps/.a.map.part-9" counts because
    // only the filename part is checked.
    std::vector<std::string> hidden_files() {
        std::vector<std::string> out;
        for (const auto& [name, content] : game_files()) {
            if (stdfs::path(name).filename().string().starts_with(".")) out.push_back(name);
        }
        return out;
    }
    // The mod's entry in "mods.json", with the hashes of the given contents.
    static Json record(const std::string& id, std::uint32_t order, const Files& files, bool is_map = false) {
        // Each listed file carries the SHA-256 hex of its content and the type mods::file_type_of
        // gives for its name. Passing the mod's contents, not the player's, is what lets the
        // commands tell their own copies apart.
        Json list = Json::array();
        for (const auto& [name, content] : files)
            list.push_back({{"filename", name},
                            {"hash", hash::sha256_hex(content)},
                            {"type", mods::file_type_of(name)}});
        // Every entry gets enabled=true, isCustom=false and fixed placeholder values for author,
        // version and install time; callers change isCustom on the returned object when a test
        // needs an imported mod.
        return Json{{"id", id},        {"name", id},         {"author", "x"}, {"installedVersion", "1"},
                    {"enabled", true}, {"loadOrder", order}, {"files", list}, {"isCustom", false},
                    {"isMap", is_map}, {"installedAt", "t"}};
    }
    // Replaces the whole manifest of profile "latest" with these entries at version 1. An ASSERT
    // failure here ends only this helper; the calling test goes on.
    void save_manifest(const std::vector<Json>& mods) {
        Json list = Json::array();
        for (const auto& m : mods)
            list.push_back(m);
        auto r = call("save_mod_manifest",
                      {{"profile", "latest"}, {"manifest", {{"version", 1u}, {"mods", list}}}});
        ASSERT_TRUE(r) << r.error();
    }
};

// The player's files, some named like the mod's files under every naming the
// launcher ever used.
const Files players = {
    {"hud.qvz", "player: hud"},
    {"Hud-2.qvz", "player: Hud-2"},
    {"Hud-9.qvz", "player: Hud-9"},
    {"resources7-_hud.qvz", "player: another tool's archive"},
    {"resources_hud-2.qvz", "player: older naming"},
    {"ui.xml", "player: ui"},
    {"readme.txt", "player: readme"},
    {"maps/arena.map", "player: arena"},
};
// Beside players: the player has "hud.qvz", which differs from "Hud.qvz" only in case,
// "Hud-2.qvz", which is Hud.qvz's name at load order 2, and a "resources_hud-2.qvz".
const Files hud_mod = {{"Hud.qvz", "mod: hud"},
                       {"resources_hud.qvz", "mod: resources"},
                       {"ui.xml", "mod: ui"},
                       {"readme.txt", "mod: readme"}};

// Runs all 4 setups against all 9 commands, 36 runs in all, each from cleared folders. Nothing was
// ever enabled, so every command must succeed and leave the game folder exactly as players laid
// it.
TEST_F(PlacedTest, SwitchingOffANeverEnabledModLeavesThePlayersNamesakes) {
    struct Setup {
        const char* what;
        // When false, no mod folder for "hud" or "arena" is laid.
        bool folder;   // the mod folder is there
        // When true, "hud" is recorded at load order 2 and "arena" as a map at load order 0.
        bool manifest; // "mods.json" records the mod (with its files' hashes)
    };
    struct Command {
        const char* name;
        Json extra;
        // The id handed to args along with extra.
        const char* mod;
    };
    const std::vector<Setup> setups = {
        {"mod folder", true, false},
        {"mod folder and record", true, true},
        {"stale record, folder gone", false, true},
        {"neither", false, false},
    };
    const std::vector<Command> commands = {
        {"disable_mod", Json::object(), "hud"},
        {"uninstall_mod", Json::object(), "hud"},
        {"disable_mod_file", {{"filename", "Hud.qvz"}}, "hud"},
        {"disable_mod_file", {{"filename", "resources_hud.qvz"}}, "hud"},
        {"disable_mod_file", {{"filename", "ui.xml"}}, "hud"},
        {"disable_mod_file", {{"filename", "readme.txt"}}, "hud"},
        {"disable_mod_file", {{"filename", "hud.qvz"}}, "no-such-mod"},
        {"disable_map", Json::object(), "arena"},
        {"uninstall_map", Json::object(), "arena"},
    };
    for (const auto& s : setups) {
        for (const auto& c : commands) {
            // Both folders are cleared each round, so nothing one combination placed or recorded
            // reaches the next.
            stdfs::remove_all(mods_dir());
            stdfs::remove_all(game_dir());
            // The player's files are laid first, before any mod folder or manifest entry exists.
            lay(game_dir(), players);
            if (s.folder) {
                lay(mod_dir("hud"), hud_mod);
                lay(mod_dir("arena"), {{"arena.map", "mod: arena"}});
            }
            if (s.manifest)
                save_manifest(
                    {record("hud", 2, hud_mod), record("arena", 0, {{"arena.map", "mod: arena"}}, true)});
            auto r = call(c.name, args(c.mod, c.extra));
            // EXPECT and not ASSERT, so one failing combination does not hide the rest.
            EXPECT_TRUE(r) << s.what << ", " << c.name << " " << c.extra.dump() << ": " << r.error();
            // Contents are compared too, so an overwritten namesake fails as surely as a removed
            // one.
            EXPECT_EQ(game_files(), players) << s.what << ", " << c.name << " " << c.extra.dump();
        }
    }
}

// The mod's two copies land in a game folder with no player files, so nothing is set aside. Only
// the copy whose content changed after placing stays, with a notice.
TEST_F(PlacedTest, ACopyThatChangedSinceItWasPlacedIsLeftAndTheAnswerSaysSo) {
    lay(mod_dir("m"), {{"ui.xml", "mod"}, {"a.qvz", "archive"}});
    ASSERT_TRUE(call("enable_mod", args("m", {{"loadOrder", 1u}})));
    // Changes the placed copy's content after enable_mod has run, so its hash no longer matches
    // what the mod put there.
    put(game_dir() / "ui.xml", "edited by the player afterwards");
    auto r = call("disable_mod", args("m"));
    ASSERT_TRUE(r) << "a notice, not a failure: " << r.error();
    EXPECT_EQ(r->value("notice", ""),
              "'ui.xml' was left in the game folder: it is no longer the copy the mod put there.");
    // The archive copy was unchanged and went; only the edited ui.xml remains.
    EXPECT_EQ(game_files(), (Files{{"ui.xml", "edited by the player afterwards"}}))
        << "the unchanged copy went";
    r = call("disable_mod", args("m"));
    ASSERT_TRUE(r) << r.error();
    // A second disable finds nothing to report: it answers null rather than repeating the notice.
    EXPECT_EQ(*r, Json(nullptr)) << "said once; the file is the player's now";
    EXPECT_EQ(game_files(), (Files{{"ui.xml", "edited by the player afterwards"}}));

    // The same rule for maps: the placed map is edited, then uninstall_map runs in place of
    // disable_map.
    lay(mod_dir("arena"), {{"arena.map", "map"}});
    ASSERT_TRUE(call("enable_map", args("arena")));
    put(game_dir() / "maps" / "arena.map", "player's own map now");
    r = call("uninstall_map", args("arena"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->value("notice", ""),
              "'arena.map' was left in the maps folder: it is no longer the copy the mod put there.");
    // uninstall_map removes the mod folder even though the edited map is left behind.
    EXPECT_FALSE(stdfs::exists(mod_dir("arena"))) << "the map was switched off: its folder goes";
    EXPECT_EQ(get(game_dir() / "maps" / "arena.map"), "player's own map now");
}

// A switch-off that took the copies out tells what stayed or came back where it did
// not belong, beside a successful answer. One that could not put a replaced file
// back fails; the page reads that text as "the copies are out" (and records the mod
// as off).
TEST_F(PlacedTest, ASwitchOffThatTookTheCopiesOutSaysWhatItLeft) {
    // Each case enables one mod over the player's file of the same name, disturbs it, switches it
    // off directly, then runs the named command again to settle what remains.
    struct Case {
        const char* what;
        std::string command, mod;
        // Runs between enabling and switching off.
        std::function<void()> meanwhile; // after enabling
        // When true, disable_mod gets ops that fail the PutBack of "ui.xml", and a failure with
        // text is expected instead of a notice.
        bool put_back_fails;
        std::string text; // the notice, or the failure when the put-back fails
        Files after;      // once the next command has run
    };
    const std::vector<Case> cases = {
        {"the copy was changed",
         "disable_mod",
         "m",
         [&] { put(game_dir() / "ui.xml", "player: edited copy"); },
         false,
         "'ui.xml' was left in the game folder: it is no longer the copy the mod put there.\n"
         "The file that 'ui.xml' replaced is back as 'ui.xml.original'.",
         {{"ui.xml", "player: edited copy"}, {"ui.xml.original", "player: ui"}}},
        {"a map's copy was changed",
         "disable_map",
         "arena",
         [&] { put(game_dir() / "maps" / "arena.map", "player: edited map"); },
         false,
         "'arena.map' was left in the maps folder: it is no longer the copy the mod put there.\n"
         "The file that 'arena.map' replaced is back as 'arena.map.original'.",
         {{"maps/arena.map", "player: edited map"}, {"maps/arena.map.original", "player: arena"}}},
        {"the replaced file could not come back yet",
         "disable_mod",
         "m",
         [] {},
         true,
         std::string("Cannot put back 'ui.xml': the file is locked by another process.\nClose the game and "
                     "try again.\n") +
             busy_text(),
         {{"ui.xml", "player: ui"}, {"maps/arena.map", "player: arena"}}},
    };
    for (const auto& c : cases) {
        stdfs::remove_all(mods_dir());
        stdfs::remove_all(game_dir());
        // Both player files exist in every case; only one of them lies under the mod that is
        // switched on.
        lay(game_dir(), {{"ui.xml", "player: ui"}, {"maps/arena.map", "player: arena"}});
        lay(mod_dir("m"), {{"ui.xml", "mod: ui"}});
        lay(mod_dir("arena"), {{"arena.map", "mod: arena"}});
        // Mod "m" goes through enable_mod and "arena" through enable_map, both with load order 1.
        ASSERT_TRUE(call(c.mod == "m" ? "enable_mod" : "enable_map", args(c.mod, {{"loadOrder", 1u}})));
        c.meanwhile();
        // Built every round but handed to disable_mod only when put_back_fails is set; otherwise
        // the system ops are passed.
        FailingOps ops;
        ops.fail_names = {"ui.xml"};
        ops.failing = {mods::FileOps::Op::PutBack};
        // disable_map takes no ops here, so a map case never fails its put-back.
        auto r =
            c.command == "disable_mod"
                ? mods::disable_mod(state, "latest", c.mod, c.put_back_fails ? ops : mods::system_file_ops())
                : mods::disable_map(state, "latest", c.mod);
        if (c.put_back_fails) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), c.text) << c.what;
        } else {
            ASSERT_TRUE(r) << c.what << ": " << r.error();
            // On success the notice is compared through r->text(), not a "notice" field.
            EXPECT_EQ(r->text(), c.text) << c.what;
        }
        // The command repeated through the command layer must succeed and answer null: a notice is
        // said once, and in the failing case this second run puts the player's ui.xml back.
        auto again = call(c.command, args(c.mod));
        ASSERT_TRUE(again) << c.what << ": " << again.error();
        EXPECT_EQ(*again, Json(nullptr)) << c.what << ": said once";
        Files expected = c.after;
        // For "m", the player's map was never replaced and must still be there; the third case
        // already lists it.
        if (c.mod == "m" && !c.after.contains("maps/arena.map")) expected["maps/arena.map"] = "player: arena";
        // For "arena", the player's ui.xml was never touched.
        if (c.mod == "arena") expected["ui.xml"] = "player: ui";
        EXPECT_EQ(game_files(), expected) << c.what;
    }
}

// Each case switches a copy on over some of the player's files and then off, and checks that
// exactly those files come back and that nothing hidden is left.
TEST_F(PlacedTest, WhatACopyReplacesComesBackWhenTheCopyGoes) {
    struct Case {
        const char* what;
        std::function<Result<Json>()> on, off;
        Files replaced; // the player's files the copies go over
    };
    const std::vector<Case> cases = {
        {"enable_mod, disable_mod",
         [&] {
             // Load order 2 places the mod's Hud.qvz as "Hud-2.qvz", which is why that player file
             // is among the replaced.
             return call("enable_mod", args("m", {{"loadOrder", 2u}}));
         },
         [&] { return call("disable_mod", args("m")); },
         {{"ui.xml", "player: ui"}, {"Hud-2.qvz", "player: Hud-2"}}},
        {"enable_mod, uninstall_mod",
         [&] {
             return call("enable_mod", args("m", {{"loadOrder", 2u}}));
         },
         [&] { return call("uninstall_mod", args("m")); },
         {{"ui.xml", "player: ui"}, {"Hud-2.qvz", "player: Hud-2"}}},
        {"enable_mod_file, disable_mod_file (xml)",
         [&] {
             return call("enable_mod_file", args("m", {{"filename", "ui.xml"}, {"loadOrder", 2u}}));
         },
         [&] {
             return call("disable_mod_file", args("m", {{"filename", "ui.xml"}}));
         },
         {{"ui.xml", "player: ui"}}},
        {"enable_mod_file, disable_mod_file (other)",
         [&] {
             // A file that is neither an archive nor an xml file, to show the same put-back holds
             // for any type.
             return call("enable_mod_file", args("m", {{"filename", "readme.txt"}, {"loadOrder", 2u}}));
         },
         [&] {
             return call("disable_mod_file", args("m", {{"filename", "readme.txt"}}));
         },
         {{"readme.txt", "player: readme"}}},
        {"enable_mod_file, disable_mod (archive)",
         [&] {
             // Only the archive is switched on, yet disable_mod for the whole mod is what takes it
             // off.
             return call("enable_mod_file", args("m", {{"filename", "Hud.qvz"}, {"loadOrder", 2u}}));
         },
         [&] { return call("disable_mod", args("m")); },
         {{"Hud-2.qvz", "player: Hud-2"}}},
        {"enable_map, disable_map",
         [&] { return call("enable_map", args("arena")); },
         [&] { return call("disable_map", args("arena")); },
         {{"maps/arena.map", "player: arena"}}},
        {"enable_map, uninstall_map",
         [&] { return call("enable_map", args("arena")); },
         [&] { return call("uninstall_map", args("arena")); },
         {{"maps/arena.map", "player: arena"}}},
    };
    for (const auto& c : cases) {
        stdfs::remove_all(mods_dir());
        stdfs::remove_all(game_dir());
        lay(mod_dir("m"), {{"Hud.qvz", "mod: hud"}, {"ui.xml", "mod: ui"}, {"readme.txt", "mod: readme"}});
        lay(mod_dir("arena"), {{"arena.map", "mod: arena"}});
        // Only the files this case expects to be replaced are laid, plus other.txt, which no copy
        // goes over.
        lay(game_dir(), c.replaced);
        put(game_dir() / "other.txt", "player: other");

        auto r = c.on();
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        // Every replaced name must now hold the mod's copy rather than the player's content.
        for (const auto& [name, content] : c.replaced)
            EXPECT_NE(get(game_dir() / name), content) << c.what << ": " << name << " holds the mod's copy";
        // One hidden file per replaced file: two in the first two cases, one in the others.
        EXPECT_EQ(hidden_files().size(), c.replaced.size()) << c.what << ": each replaced file waits aside";

        r = c.off();
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        // After the switch-off: the replaced files with their own contents plus other.txt, and no
        // hidden file or copy beside them.
        Files expected = c.replaced;
        expected["other.txt"] = "player: other";
        EXPECT_EQ(game_files(), expected) << c.what;
    }
}

// Two mods both place "ui.xml" over the player's file; switching them off first-enabled-first and
// last-enabled-first must both end with the player's file alone.
TEST_F(PlacedTest, CopiesOfSeveralModsUnderOneNameComeOffInAnyOrder) {
    for (bool first_off_first : {true, false}) {
        stdfs::remove_all(mods_dir());
        stdfs::remove_all(game_dir());
        lay(mod_dir("a"), {{"ui.xml", "a"}});
        lay(mod_dir("b"), {{"ui.xml", "b"}});
        put(game_dir() / "ui.xml", "player");
        ASSERT_TRUE(call("enable_mod", args("a", {{"loadOrder", 1u}})));
        auto r = call("enable_mod", args("b", {{"loadOrder", 2u}}));
        ASSERT_TRUE(r);
        // b's enable still reports the clash with a's copy as a list of names.
        EXPECT_EQ(*r, Json::array({"ui.xml"})) << "the conflict is still reported";
        // The higher load order wins: b's copy is the one in the game folder.
        EXPECT_EQ(get(game_dir() / "ui.xml"), "b");
        if (first_off_first) {
            ASSERT_TRUE(call("disable_mod", args("a")));
            // Removing a, whose copy is not on top, leaves b's copy in place.
            EXPECT_EQ(get(game_dir() / "ui.xml"), "b");
            ASSERT_TRUE(call("disable_mod", args("b")));
        } else {
            ASSERT_TRUE(call("disable_mod", args("b")));
            // Removing b first brings a's copy back, not the player's file.
            EXPECT_EQ(get(game_dir() / "ui.xml"), "a");
            ASSERT_TRUE(call("disable_mod", args("a")));
        }
        EXPECT_EQ(game_files(), (Files{{"ui.xml", "player"}})) << first_off_first;
    }
}

// Neither the unrecorded nor the recorded "hud" was ever enabled, so reordering from 2 to 3 or
// restoring names at order 2 must not touch the player's "Hud-2.qvz", "hud.qvz" or any other
// namesake.
TEST_F(PlacedTest, ReorderingAndRestoringMoveOnlyTheModsOwnCopies) {
    struct Case {
        const char* what;
        std::function<Result<Json>()> run;
    };
    const std::vector<Case> cases = {
        {"reorder_mod",
         [&] {
             return call("reorder_mod", args("hud", {{"oldLoadOrder", 2u}, {"newLoadOrder", 3u}}));
         }},
        {"restore_mod_filenames",
         [&] {
             return call("restore_mod_filenames", args("hud", {{"loadOrder", 2u}}));
         }},
    };
    for (const auto& c : cases) {
        // Runs once without a manifest entry and once with one that lists hud_mod's hashes.
        for (bool recorded : {false, true}) {
            stdfs::remove_all(mods_dir());
            stdfs::remove_all(game_dir());
            lay(game_dir(), players);
            lay(mod_dir("hud"), hud_mod);
            if (recorded) save_manifest({record("hud", 2, hud_mod)});
            auto r = c.run();
            EXPECT_TRUE(r) << c.what << ": " << r.error();
            EXPECT_EQ(game_files(), players) << c.what << (recorded ? ", recorded" : "");
        }
    }

    // Enabled over the player's Hud-2.qvz: the copy moves, the player's file comes back.
    stdfs::remove_all(mods_dir());
    // Here only the one player file that Hud.qvz at order 2 will replace is laid.
    stdfs::remove_all(game_dir());
    lay(game_dir(), {{"Hud-2.qvz", "player: Hud-2"}});
    lay(mod_dir("hud"), {{"Hud.qvz", "mod: hud"}});
    ASSERT_TRUE(call("enable_mod", args("hud", {{"loadOrder", 2u}})));
    ASSERT_TRUE(call("reorder_mod", args("hud", {{"oldLoadOrder", 2u}, {"newLoadOrder", 3u}})));
    // The copy now carries the order-3 name, and the player's file sits under its own name again.
    EXPECT_EQ(game_files(), (Files{{"Hud-2.qvz", "player: Hud-2"}, {"Hud-3.qvz", "mod: hud"}}));
    ASSERT_TRUE(call("disable_mod", args("hud")));
    // The copy at its new name goes on disable, and nothing hidden is left.
    EXPECT_EQ(game_files(), (Files{{"Hud-2.qvz", "player: Hud-2"}}));
}

TEST_F(PlacedTest, ReleasingAnImportedModKeepsWhatItsFilesReplaced) {
    // Mod "y" has ui.xml in the game; the imported "x" has its own ui.xml switched
    // off. Releasing "x" puts its files into the game and forgets them.
    lay(mod_dir("y"), {{"ui.xml", "y"}});
    // x holds an archive and its own ui.xml, which goes over y's copy once enabled.
    lay(mod_dir("x"), {{"ui.xml", "x"}, {"resources_x.qvz", "x archive"}});
    auto x = record("x", 2, {{"ui.xml", "x"}, {"resources_x.qvz", "x archive"}});
    // Marks x as imported.
    x["isCustom"] = true;
    save_manifest({record("y", 1, {{"ui.xml", "y"}}), x});
    // y's ui.xml replaces nothing, since the game folder starts empty.
    ASSERT_TRUE(call("enable_mod", args("y", {{"loadOrder", 1u}})));
    ASSERT_TRUE(call("enable_mod_file", args("x", {{"filename", "resources_x.qvz"}, {"loadOrder", 2u}})));
    // x's ui.xml at order 2 goes over y's copy, which waits aside.
    ASSERT_TRUE(call("enable_mod_file", args("x", {{"filename", "ui.xml"}, {"loadOrder", 2u}})));
    ASSERT_TRUE(call("restore_mod_filenames", args("x", {{"loadOrder", 2u}})));
    // After restoring plain names and deleting x's files, the files x has in the game folder stay
    // there.
    ASSERT_TRUE(call("delete_mod_files", args("x")));
    EXPECT_EQ(get(game_dir() / "ui.xml"), "x");
    EXPECT_EQ(get(game_dir() / "resources_x.qvz"), "x archive");

    // Only y's copy, which was waiting aside, goes; x's released files stay.
    ASSERT_TRUE(call("disable_mod", args("y")));
    EXPECT_EQ(game_files(), (Files{{"resources_x.qvz", "x archive"}, {"ui.xml", "x"}}))
        << "y's copy waited aside and went with y; the released files are the player's";
    // x's files were handed over, so switching x off changes nothing.
    ASSERT_TRUE(call("disable_mod", args("x")));
    EXPECT_EQ(game_files(), (Files{{"resources_x.qvz", "x archive"}, {"ui.xml", "x"}}));
}

// Restoring plain names hands over only the archives it renamed: a downloaded mod's
// other copies stay its own, so switching it off takes them out and what they
// replaced comes back. An imported mod hands over everything it has in the game, and
// what its copies replaced comes back beside them, under a name the answer states.
// (The game folder is the launcher's from the start: in one an older launcher
// filled, a handed-over archive with the mod's bytes under the mod's name could pass
// for an unrecorded copy while the mod folder still holds those bytes.)
TEST_F(PlacedTest, RestoringNamesHandsOverOnlyWhatItShould) {
    // Runs once for a downloaded mod and once for an imported one, from the same layout.
    for (bool imported : {false, true}) {
        stdfs::remove_all(mods_dir());
        // Removing the game folder's parent and then enabling the empty mod "first" makes the
        // launcher set the folder up before any player file exists.
        stdfs::remove_all(game_dir().parent_path());
        stdfs::create_directories(mod_dir("first"));
        ASSERT_TRUE(call("enable_mod", args("first", {{"loadOrder", 1u}})));
        lay(game_dir(), {{"ui.xml", "player: ui"}, {"notes.txt", "player: notes"}});
        // Hud.qvz is placed as "Hud-2.qvz" at order 2, and ui.xml goes over the player's ui.xml.
        const Files files = {{"Hud.qvz", "mod: hud"}, {"ui.xml", "mod: ui"}};
        lay(mod_dir("m"), files);
        auto m = record("m", 2, files);
        m["isCustom"] = imported;
        save_manifest({m});
        ASSERT_TRUE(call("enable_mod", args("m", {{"loadOrder", 2u}})));
        // Renames the order-2 archive back to "Hud.qvz" and hands it to the player; what else is
        // handed over depends on isCustom.
        auto r = call("restore_mod_filenames", args("m", {{"loadOrder", 2u}}));
        if (!imported) {
            ASSERT_TRUE(r) << r.error();
            ASSERT_TRUE(call("disable_mod", args("m")));
            ASSERT_TRUE(call("uninstall_mod", args("m")));
            // Downloaded: the renamed archive stays as the player's, ui.xml's copy went with the
            // mod and the player's ui.xml is back.
            EXPECT_EQ(
                game_files(),
                (Files{{"Hud.qvz", "mod: hud"}, {"notes.txt", "player: notes"}, {"ui.xml", "player: ui"}}));
            continue;
        }
        ASSERT_TRUE(r) << "a notice, not a failure: " << r.error();
        // Imported: the mod's ui.xml stays in place, so the player's file returns beside it under
        // the stated name.
        EXPECT_EQ(r->value("notice", ""), "The file that 'ui.xml' replaced is back as 'ui.xml.original'.");
        r = call("restore_mod_filenames", args("m", {{"loadOrder", 2u}}));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, Json(nullptr)) << "said once";
        // Deleting the imported mod's files and switching it off must not remove what was handed
        // over.
        ASSERT_TRUE(call("delete_mod_files", args("m")));
        ASSERT_TRUE(call("disable_mod", args("m")));
        EXPECT_EQ(game_files(), (Files{{"Hud.qvz", "mod: hud"},
                                       {"notes.txt", "player: notes"},
                                       {"ui.xml", "mod: ui"},
                                       {"ui.xml.original", "player: ui"}}));
    }
}

// Names are not ownership: files of the player's named like the launcher's hidden
// and temporary files are nobody's business but the player's, whatever sits under
// the name they seem to stand for.
TEST_F(PlacedTest, PlayerFilesNamedLikeTheLaunchersHiddenFilesStayAsTheyAre) {
    // Player files whose names look like the launcher's aside or part files. Some have hex-looking
    // suffixes and some do not, and one aside file has the same content as ui.xml.
    const std::vector<Files> layouts = {
        {{".ui.xml.aside-0123abcd", "player: ui"}},
        {{".ui.xml.aside-0123abcd", "same"}, {"ui.xml", "same"}},
        {{".ui.xml.aside-0123abcd", "player: ui"}, {"ui.xml", "other"}},
        {{".Hud-2.qvz.part-123456", "half"}, {"maps/.a.map.part-9", "half"}, {".notes.txt.part-12", "notes"}},
        {{".ui.xml.aside-nothex00", "x"}, {".notes.part-12a", "y"}},
    };
    // Seven commands, each run against all five layouts: 35 runs.
    for (const char* command : {"disable_mod", "enable_mod", "reorder_mod", "import_mod_files",
                                "restore_mod_filenames", "disable_map", "uninstall_mod"}) {
        for (const auto& files : layouts) {
            stdfs::remove_all(mods_dir());
            stdfs::remove_all(game_dir());
            lay(game_dir(), files);
            // An empty "maps" folder is made; game_files ignores it.
            stdfs::create_directories(game_dir() / "maps");
            lay(mod_dir("m"), {{"other.qvz", "m"}, {"ui.xml", "m: ui"}});
            Json extra = Json::object();
            if (command == std::string("enable_mod"))
                extra = {{"loadOrder", 1u}, {"filenames", Json::array({"other.qvz"})}};
            if (command == std::string("reorder_mod")) extra = {{"oldLoadOrder", 1u}, {"newLoadOrder", 2u}};
            if (command == std::string("restore_mod_filenames")) extra = {{"loadOrder", 1u}};
            // An empty list: nothing is imported, yet the command still runs over the game folder.
            if (command == std::string("import_mod_files")) extra = {{"filenames", Json::array()}};
            auto r = call(command, args("m", extra));
            ASSERT_TRUE(r) << command << ": " << r.error();
            Files after = game_files();
            // The only file any of these commands may add is taken out; everything else must match
            // the layout exactly, hidden-looking names and contents included.
            after.erase("other-1.qvz");
            EXPECT_EQ(after, files) << command;
        }
    }
}

// Kills an enable or a disable after each number of file changes in turn; the next
// command finds the player's files again and leaves nothing hidden behind.
TEST_F(PlacedTest, AKilledEnableOrDisableLosesNothing) {
    // Each of these files is one that a step below replaces, so a killed step that loses track of
    // one shows up as a difference.
    const Files player = {
        {"ui.xml", "player: ui"}, {"Hud-2.qvz", "player: Hud-2"}, {"maps/arena.map", "p: map"}};
    struct Step {
        const char* what;
        std::function<Result<std::vector<std::string>>(const mods::FileOps&)> run;
    };
    auto enable = [&](const mods::FileOps& ops) -> Result<std::vector<std::string>> {
        // Keeps the enable result's value and drops whatever else the result holds, so all steps
        // share one signature.
        return TRY(mods::enable_mod(state, "latest", "m", 2, std::nullopt, ops)).value;
    };
    auto disable = [&](const mods::FileOps& ops) -> Result<std::vector<std::string>> {
        TRY(mods::disable_mod(state, "latest", "m", ops));
        return std::vector<std::string>{};
    };
    auto enable_map = [&](const mods::FileOps& ops) -> Result<std::vector<std::string>> {
        TRY(mods::enable_map(state, "latest", "arena", ops));
        return std::vector<std::string>{};
    };
    auto disable_map = [&](const mods::FileOps& ops) -> Result<std::vector<std::string>> {
        TRY(mods::disable_map(state, "latest", "arena", ops));
        return std::vector<std::string>{};
    };
    auto reorder = [&](const mods::FileOps& ops) -> Result<std::vector<std::string>> {
        TRY(mods::reorder_mod(state, "latest", "m", 2, 3, ops));
        return std::vector<std::string>{};
    };
    // All steps but the last run with the system ops to build the state; only the last is given
    // KillOps.
    const std::vector<std::pair<const char*, std::vector<Step>>> sequences = {
        {"enable", {{"enable (killed)", enable}}},
        {"disable", {{"enable", enable}, {"disable (killed)", disable}}},
        {"reorder", {{"enable", enable}, {"reorder (killed)", reorder}}},
        {"enable map", {{"enable map (killed)", enable_map}}},
        {"disable map", {{"enable map", enable_map}, {"disable map (killed)", disable_map}}},
    };
    for (const auto& [what, steps] : sequences) {
        // budget counts up from 0, so each sequence is killed at every point in turn until a run
        // goes through.
        for (int budget = 0;; ++budget) {
            stdfs::remove_all(mods_dir());
            stdfs::remove_all(game_dir());
            lay(game_dir(), player);
            lay(mod_dir("m"), {{"ui.xml", "mod: ui"}, {"Hud.qvz", "mod: hud"}, {"b.qvz", "mod: b"}});
            lay(mod_dir("arena"), {{"arena.map", "mod: map"}});
            // The preparing steps must succeed; a failure ends the test at once.
            for (std::size_t i = 0; i + 1 < steps.size(); ++i)
                ASSERT_TRUE(steps[i].run(mods::system_file_ops())) << what;
            KillOps ops(budget);
            (void)steps.back().run(ops);
            // The next commands: whatever the killed one left is settled first.
            auto off = call("disable_mod", args("m"));
            EXPECT_TRUE(off) << what << ", killed after " << budget << ": " << off.error();
            auto map_off = call("disable_map", args("arena"));
            EXPECT_TRUE(map_off) << what << ", killed after " << budget << ": " << map_off.error();
            // game_files includes hidden files, so any set-aside file or placed copy left over
            // fails the comparison.
            EXPECT_EQ(game_files(), player) << what << ", killed after " << budget << " changes";
            // A budget large enough for the whole command to run leaves ops not killed; that is
            // the last round.
            if (!ops.killed()) break;
            // Fails the test rather than looping without end if the command is still killed after
            // 50 budgets.
            ASSERT_LT(budget, 50) << what;
        }
    }
}

} // namespace
} // namespace vh::test
