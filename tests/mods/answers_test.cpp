// What the mods commands answer when they did their work and have something to
// tell: a copy the player replaced stays theirs and the file it had replaced comes
// back beside it, whichever command finds it; removing a mod folder takes the copies
// the ledger still names out of the game; an import that could not take a file out
// of the game says so.
#include <sys/stat.h>

#include <fstream>

#include "core/hash.hpp"
#include "mods/enable.hpp"
#include "mods/game_files.hpp"
#include "mods_fixture.hpp"

namespace vh::test {
namespace {

using app::Json;
using Files = std::map<std::string, std::string>; // name below the game folder -> content

const std::string left_ui =
    "'ui.xml' was left in the game folder: it is no longer the copy the mod put there.";
const std::string back_ui = "The file that 'ui.xml' replaced is back as 'ui.xml.original'.";
// The same two lines as the page words them: their kind and the names they are about.
const Json left_and_back_ui = Json::array({
    {{"kind", "left"}, {"name", "ui.xml"}, {"folder", "game"}, {"text", left_ui}},
    {{"kind", "backAs"}, {"name", "ui.xml"}, {"as", "ui.xml.original"}, {"folder", "game"}, {"text", back_ui}},
});
const Json told_ui = {{"notice", left_ui + "\n" + back_ui}, {"notices", left_and_back_ui}};

class AnswersTest : public SharedFolderFixture {
  protected:
    stdfs::path mod(const std::string& id) const {
        return state.inner().launcher_dir / "mods" / "latest" / id;
    }
    Files game_files() const { return files_below(game()); }
    static std::uint64_t inode(const stdfs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

// The player deleted the mod's copy and put a file of their own at its name: the next
// command of any kind, whichever mod it is about, finds that, keeps the player's file,
// brings back what the copy had replaced under a visible name, and says so beside its
// answer (said once: the command after it has nothing to tell).
TEST_F(AnswersTest, ACopyThePlayerReplacedIsToldByTheNextCommandThatOpensTheGameFolder) {
    struct Case {
        const char* what;
        std::string command;
        Json args;
        Json answer;     // what the command answers beside the notice
        const char* key; // its key then; none for a command that answers nothing
    };
    const std::vector<Case> cases = {
        {"switching the mod off", "disable_mod", args("gamma"), nullptr, nullptr},
        {"switching one of its files off", "disable_mod_file", args("gamma", {{"filename", "ui.xml"}}),
         nullptr, nullptr},
        {"uninstalling it", "uninstall_mod", args("gamma"), nullptr, nullptr},
        {"switching another mod on", "enable_mod", args("other", {{"loadOrder", 2u}}), Json::array(),
         "replaced"},
        {"switching another mod's file on", "enable_mod_file",
         args("other", {{"filename", "other.qvz"}, {"loadOrder", 2u}}), Json::array(), "replaced"},
        {"switching a map on", "enable_map", args("arena"), nullptr, nullptr},
        {"renaming another mod's archives", "reorder_mod",
         args("other", {{"oldLoadOrder", 2u}, {"newLoadOrder", 3u}}), nullptr, nullptr},
        {"giving another mod's archives their names back", "restore_mod_filenames",
         args("other", {{"loadOrder", 2u}}), nullptr, nullptr},
        {"editing another mod's file", "write_mod_file_content",
         args("other",
              {{"filename", "other.xml"}, {"content", "<o/>"}, {"loadOrder", 2u}, {"isEnabled", true}}),
         hash::sha256_hex("<o/>"), "hash"},
        {"removing another mod's folder", "delete_mod_files", args("other"), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        stdfs::remove_all(install());
        stdfs::remove_all(state.inner().launcher_dir / "mods");
        stdfs::remove_all(state.inner().launcher_dir / "ledgers");
        lay(game(), {{"ui.xml", "player: ui"}, {"notes.txt", "player: notes"}});
        lay(mod("gamma"), {{"ui.xml", "<gamma/>"}});
        lay(mod("other"), {{"other.qvz", "o"}, {"other.xml", "<other/>"}});
        lay(mod("arena"), {{"arena.map", "a"}});
        ASSERT_TRUE(call("enable_mod", args("gamma", {{"loadOrder", 1u}})));
        stdfs::remove(game() / "ui.xml");
        put(game() / "ui.xml", "player: a new ui");

        auto r = call(c.command, c.args);
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        Json expected = told_ui;
        if (c.key) expected = {{c.key, c.answer}, {"notice", left_ui + "\n" + back_ui}, {"notices", left_and_back_ui}};
        EXPECT_EQ(*r, expected) << c.what;
        EXPECT_EQ(get(game() / "ui.xml"), "player: a new ui") << c.what;
        EXPECT_EQ(get(game() / "ui.xml.original"), "player: ui") << c.what;

        auto again = call("disable_mod", args("gamma"));
        ASSERT_TRUE(again) << c.what << ": " << again.error();
        EXPECT_EQ(*again, Json(nullptr)) << c.what << ": said once";
    }
}

// A map's copy the player changed in place, or deleted and put a file of their own in
// its stead, stays theirs, and the map it had replaced comes back beside it: both lines
// name the maps folder (the page shows "maps/arena.map -> maps/arena.map.original").
TEST_F(AnswersTest, AMapCopyThePlayerReplacedIsToldInTheMapsFolder) {
    const std::string left =
        "'arena.map' was left in the maps folder: it is no longer the copy the mod put there.";
    const std::string back = "The file that 'arena.map' replaced is back as 'arena.map.original'.";
    const Json told = {
        {"notice", left + "\n" + back},
        {"notices",
         Json::array({{{"kind", "left"}, {"name", "arena.map"}, {"folder", "maps"}, {"text", left}},
                      {{"kind", "backAs"},
                       {"name", "arena.map"},
                       {"as", "arena.map.original"},
                       {"folder", "maps"},
                       {"text", back}}})}};
    for (bool in_its_stead : {false, true}) {
        SCOPED_TRACE(in_its_stead ? "a file of the player's in its stead" : "changed in place");
        stdfs::remove_all(install());
        stdfs::remove_all(state.inner().launcher_dir / "ledgers");
        lay(game(), {{"maps/arena.map", "player: arena"}});
        lay(mod("arena"), {{"arena.map", "a"}});
        ASSERT_TRUE(call("enable_map", args("arena")));
        if (in_its_stead) stdfs::remove(game() / "maps/arena.map");
        write_text(game() / "maps/arena.map", "player: another arena");
        // Found by the next command that opens the game folder, or by switching the map off.
        auto r = call(in_its_stead ? "disable_mod" : "disable_map", args(in_its_stead ? "other" : "arena"));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, told);
        EXPECT_EQ(get(game() / "maps/arena.map"), "player: another arena");
        EXPECT_EQ(get(game() / "maps/arena.map.original"), "player: arena");
    }
}

// A replaced file that cannot come back yet (the game holds its name) waits for the
// next command. The command that found it fails before it does anything of its own,
// in words the page cannot take for one of its own acts: the mod's copies stay in.
TEST_F(AnswersTest, AFileThatCannotComeBackYetFailsTheCommandBeforeItActs) {
    lay(game(), {{"ui.xml", "player: ui"}});
    lay(mod("gamma"), {{"ui.xml", "<gamma/>"}, {"g.qvz", "g"}});
    ASSERT_TRUE(call("enable_mod", args("gamma", {{"loadOrder", 1u}})));
    stdfs::remove(game() / "ui.xml");
    put(game() / "ui.xml", "player: a new ui");
    FailingOps ops;
    ops.fail_names = {"ui.xml"};
    ops.failing = {mods::FileOps::Op::PutBack};

    auto r = mods::disable_mod(state, "latest", "gamma", ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              left_ui +
                  "\nThe file that 'ui.xml' replaced cannot come back yet: the file is locked by another "
                  "process.\nClose the game and try again.\n" +
                  busy_text());
    EXPECT_EQ(get(game() / "g-1.qvz"), "g") << "the mod's own copy is still in";

    auto again = call("disable_mod", args("gamma"));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(game_files(), (Files{{"ui.xml", "player: a new ui"}, {"ui.xml.original", "player: ui"}}));
}

// The reproduction of a player's ordinary habits: the mod's copy of "ui.xml" replaced
// by a new file with the very same bytes, or by a hard link to another file of theirs
// with those bytes. Either is the player's for good: switching the mod off keeps it,
// brings their former "ui.xml" back as "ui.xml.original" and says so, and
// uninstalling the mod loses nothing.
TEST_F(AnswersTest, ACopyReplacedByTheSameBytesOrAHardLinkStaysThePlayers) {
    struct Case {
        const char* what;
        std::function<void()> replace;
    };
    const std::vector<Case> cases = {
        {"a new file with the copy's bytes",
         [&] {
             stdfs::remove(game() / "ui.xml");
             put(game() / "ui.xml", "<gamma/>");
         }},
        {"a hard link to another of the player's files",
         [&] {
             stdfs::remove(game() / "ui.xml");
             stdfs::create_hard_link(game() / "my-gamma.xml", game() / "ui.xml");
         }},
    };
    for (const auto& c : cases) {
        stdfs::remove_all(install());
        stdfs::remove_all(state.inner().launcher_dir / "mods");
        stdfs::remove_all(state.inner().launcher_dir / "ledgers");
        // The folder held the player's files before the launcher first met it.
        const Files players = {{"ui.xml", "player: ui"}, {"my-gamma.xml", "<gamma/>"}};
        lay(game(), players);
        lay(mod("gamma"), {{"ui.xml", "<gamma/>"}});
        auto on = call("enable_mod", args("gamma", {{"loadOrder", 1u}}));
        ASSERT_TRUE(on) << c.what << ": " << on.error();
        EXPECT_EQ(*on, Json::array({"ui.xml"})) << c.what;
        c.replace();
        const Files after = {
            {"ui.xml", "<gamma/>"}, {"ui.xml.original", "player: ui"}, {"my-gamma.xml", "<gamma/>"}};

        auto off = call("disable_mod", args("gamma"));
        ASSERT_TRUE(off) << c.what << ": a notice, not a failure: " << off.error();
        EXPECT_EQ(*off, told_ui) << c.what;
        EXPECT_EQ(game_files(), after) << c.what;

        auto gone = call("uninstall_mod", args("gamma"));
        ASSERT_TRUE(gone) << c.what << ": " << gone.error();
        EXPECT_EQ(game_files(), after) << c.what << ": nothing lost";
        if (std::string(c.what).starts_with("a hard link")) {
            EXPECT_EQ(inode(game() / "ui.xml"), inode(game() / "my-gamma.xml")) << "still the player's link";
        }
    }
}

// The page's record of a mod can lag behind the game (a save that failed): removing
// the mod's folder then finds copies the ledger still names for it. They go first, as
// switching the mod off takes them, and what they replaced comes back; a copy the
// player changed stays theirs and the answer says so.
TEST_F(AnswersTest, RemovingAModFolderTakesTheCopiesTheLedgerStillNamesOutOfTheGame) {
    struct Case {
        const char* what;
        std::string id;
        std::function<void()> meanwhile;
        Json answer;
        Files after;
    };
    const Files players = {{"ui.xml", "player: ui"}, {"maps/arena.map", "player: arena"}};
    const std::vector<Case> cases = {
        {"a mod's copies", "m", [] {}, nullptr, players},
        {"a map's copies", "arena", [] {}, nullptr, players},
        {"a copy the player changed in place",
         "m",
         [&] { std::ofstream(game() / "ui.xml", std::ios::app) << " and the player's edit"; },
         told_ui,
         {{"ui.xml", "<m/> and the player's edit"},
          {"ui.xml.original", "player: ui"},
          {"maps/arena.map", "player: arena"}}},
    };
    for (const auto& c : cases) {
        stdfs::remove_all(install());
        stdfs::remove_all(state.inner().launcher_dir / "mods");
        stdfs::remove_all(state.inner().launcher_dir / "ledgers");
        lay(game(), players);
        lay(mod("m"), {{"ui.xml", "<m/>"}, {"m.qvz", "archive"}});
        lay(mod("arena"), {{"arena.map", "map"}});
        ASSERT_TRUE(call(c.id == "arena" ? "enable_map" : "enable_mod", args(c.id, {{"loadOrder", 2u}})));
        c.meanwhile();

        auto r = call("delete_mod_files", args(c.id));
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ(*r, c.answer) << c.what;
        EXPECT_EQ(game_files(), c.after) << c.what << ": no copy left without an owner, nothing hidden";
        EXPECT_FALSE(stdfs::exists(mod(c.id))) << c.what;
        // The ledger names no copy of the mod any more: enabling another mod with the
        // same names places over the player's files as over any other.
        ASSERT_TRUE(call("disable_mod", args(c.id))) << c.what;
        EXPECT_EQ(game_files(), c.after) << c.what;
    }
}

// The import copies each file into the mod folder, sets its original aside in the
// game folder and removes it once every copy is done. An original that cannot be
// removed then stays the player's, back at its name, and is not imported; the answer
// says so beside the files that were. With no file left the import fails.
TEST_F(AnswersTest, AnImportThatCouldNotTakeAFileOutOfTheGameSaysSo) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        Json files;         // the imported files' names, when it succeeds
        std::string notice; // beside them
        std::string kind;   // its kind, for the page
        std::string error;  // when it fails
        Files game, mod_folder;
    };
    const std::string busy = std::string("the file is locked by another process");
    const std::vector<Case> cases = {
        {"one of two",
         {"resources_a.qvz", "ui.xml"},
         Json::array({"resources_a.qvz"}),
         "'ui.xml' was not imported and stays in the game folder: " + busy +
             ". Close the game and import it again.",
         "notImported",
         "",
         {{"ui.xml", "u"}},
         {{"resources_a.qvz", "a"}}},
        {"the only one",
         {"ui.xml"},
         nullptr,
         "",
         "",
         "Cannot remove 'ui.xml' from game folder: " + busy + ".\nClose the game and try again.\n" +
             busy_text(),
         {{"resources_a.qvz", "a"}, {"ui.xml", "u"}},
         {}},
    };
    // Refuses to remove the hidden name under which the original of "ui.xml" waits.
    struct Ops : mods::FileOps {
        stdfs::path game;
        std::error_code gate(Op op, const stdfs::path& path) const override {
            bool refused = op == Op::Remove && path.parent_path() == game &&
                           path.filename().string().starts_with(".ui.xml.aside-");
            return refused ? std::make_error_code(std::errc::text_file_busy) : std::error_code{};
        }
    } ops;
    ops.game = game();
    for (const auto& c : cases) {
        stdfs::remove_all(install());
        stdfs::remove_all(state.inner().launcher_dir / "mods");
        lay(game(), {{"resources_a.qvz", "a"}, {"ui.xml", "u"}});

        auto r = mods::import_mod_files(state, "latest", "custom-1", c.names, ops);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.what << ": " << r.error();
            Json names = Json::array();
            for (const auto& f : r->value)
                names.push_back(f.filename);
            EXPECT_EQ(names, c.files) << c.what;
            EXPECT_EQ(r->notice.text(), c.notice) << c.what;
            ASSERT_EQ(r->notice.lines.size(), 1u) << c.what;
            EXPECT_EQ(r->notice.lines[0].kind, c.kind) << c.what;
            EXPECT_EQ(r->notice.lines[0].name, "ui.xml") << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
        }
        EXPECT_EQ(game_files(), c.game) << c.what << ": visible, nothing hidden";
        EXPECT_EQ(files_below(mod("custom-1")), c.mod_folder) << c.what;
        // The next command brings nothing back into the game.
        ASSERT_TRUE(call("disable_mod", args("custom-1"))) << c.what;
        EXPECT_EQ(game_files(), c.game) << c.what;
    }
}

} // namespace
} // namespace vh::test
