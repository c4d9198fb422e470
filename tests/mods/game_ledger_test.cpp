// The mods commands and the game folder's ledger: profiles that share a game folder
// share its ledger; a ledger that outlived its folder, was damaged or edited by hand,
// or an older launcher's record never costs the player a file; a maps folder that is
// a link is never written through.
#include <fstream>

#include "mods/enable.hpp"
#include "mods_fixture.hpp"

namespace vh::test {
namespace {

using app::Json;
using Files = std::map<std::string, std::string>; // path below the game folder -> content

class GameLedgerTest : public SharedFolderFixture {
  protected:
    Json args(const std::string& profile, const std::string& mod_id, Json extra = Json::object()) {
        Json a = {{"profile", profile}, {"modId", mod_id}};
        for (auto& [k, v] : extra.items())
            a[k] = v;
        return a;
    }
    Files game_files() const { return files_below(game()); }
    stdfs::path ledger_file() const {
        struct stat st {};
        EXPECT_EQ(::stat(install().c_str(), &st), 0);
        char key[48];
        std::snprintf(key, sizeof key, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        return state.inner().launcher_dir / "ledgers" / (std::string(key) + ".ledger");
    }
    // Rewrites the ledger's lines that hold all of `parts` with `with`.
    void edit_ledger(const std::vector<std::string>& parts, const std::string& with) {
        std::ifstream in(ledger_file());
        std::string line, text;
        int edited = 0;
        while (std::getline(in, line)) {
            bool match = true;
            for (const auto& p : parts)
                match = match && line.find(p) != std::string::npos;
            if (match) ++edited;
            text += (match ? with : line) + "\n";
        }
        ASSERT_GT(edited, 0) << "no line holds " << Json(parts).dump();
        write_text(ledger_file(), text);
    }
};

// Two profiles on one game folder each put a mod's ui.xml over the player's: whichever
// goes first, the player's ui.xml is back at the end, visible and unchanged, also
// when its bytes are those of a mod's file.
TEST_F(GameLedgerTest, TwoProfilesOnOneGameFolderStackTheirCopies) {
    for (const std::string players : {"player: ui", "a: ui"}) {
        for (bool a_first : {true, false}) {
            for (const char* off : {"disable_mod", "uninstall_mod"}) {
                std::string what =
                    "player's ui.xml \"" + players + "\", " + (a_first ? "a" : "b") + " off first, " + off;
                stdfs::remove_all(install());
                stdfs::remove_all(mods_dir("latest"));
                stdfs::remove_all(mods_dir("beta"));
                lay(game(), {{"ui.xml", players}, {"notes.txt", "player: notes"}});
                lay(mod_dir("a", "latest"), {{"ui.xml", "a: ui"}});
                lay(mod_dir("b", "beta"), {{"ui.xml", "b: ui"}});
                ASSERT_TRUE(call("enable_mod", args("latest", "a", {{"loadOrder", 1u}}))) << what;
                ASSERT_TRUE(call("enable_mod", args("beta", "b", {{"loadOrder", 1u}}))) << what;
                EXPECT_EQ(get(game() / "ui.xml"), "b: ui") << what;
                for (const auto& [profile, mod] :
                     a_first
                         ? std::vector<std::pair<std::string, std::string>>{{"latest", "a"}, {"beta", "b"}}
                         : std::vector<std::pair<std::string, std::string>>{{"beta", "b"}, {"latest", "a"}}) {
                    auto r = call(off, args(profile, mod));
                    EXPECT_TRUE(r) << what << ": " << r.error();
                }
                EXPECT_EQ(game_files(), (Files{{"ui.xml", players}, {"notes.txt", "player: notes"}})) << what;
            }
        }
    }
}

// Whatever happened to the ledger after a mod's copy replaced the player's ui.xml
// (whose bytes are the mod's, so only the record tells them apart), switching the mod
// off never removes a file of the player's, and it never answers a success for a
// ledger it could not read.
TEST_F(GameLedgerTest, AStaleDamagedOrHandEditedLedgerNeverCostsThePlayerAFile) {
    struct Case {
        const char* what;
        std::function<void()> tamper;
        Files after;        // the game folder once the mod is off ("" values: any content)
        bool fails = false; // switching off is refused
    };
    const Files before = {{"ui.xml", "a: ui"}, {"notes.txt", "player: notes"}};
    const std::vector<Case> cases = {
        {"the folder was deleted and made again by hand",
         [&] {
             stdfs::remove_all(install());
             lay(game(), {{"ui.xml", "player: new ui"}, {"a-1.qvz", "player: new"}});
         },
         {{"ui.xml", "player: new ui"}, {"a-1.qvz", "player: new"}}},
        {"the line that set the player's file aside is damaged",
         [&] {
             edit_ledger({"\"why\":\"aside\"", "\"path\":\"game/ui.xml\""}, "{\"tx\": 2, \"act\"");
         },
         {{".hidden", "a: ui"}, {"notes.txt", "player: notes"}}},
        // The copy is nobody's now: the player's file comes back beside it at once, and
        // the copy stays (it came after the ledger met the folder: its bytes prove nothing).
        {"the line that placed the copy is damaged",
         [&] {
             edit_ledger({"\"do\":\"place\"", "\"path\":\"game/ui.xml\""}, "garbage");
         },
         {{"ui.xml", "a: ui"}, {"ui.xml.original", "a: ui"}, {"notes.txt", "player: notes"}}},
        {"a line claims the player's notes for the mod",
         [&] {
             std::ofstream(ledger_file(), std::ios::app)
                 << R"({"entry":{"path":"game/notes.txt","origin":"mod","profile":"latest","mod":"a",)"
                 << R"("source":"notes.txt","id":{"size":13,"ino":1,"mtime":1,"ctime":1}}})"
                 << "\n";
         },
         before},
        {"a line leads out of the install folder",
         [&] {
             std::ofstream(ledger_file(), std::ios::app)
                 << R"({"entry":{"path":"../outside.txt","origin":"mod","profile":"latest","mod":"a",)"
                 << R"("source":"outside.txt","id":{"size":1,"ino":1,"mtime":1,"ctime":1}}})"
                 << "\n";
         },
         before},
        {"the header is damaged", [&] { edit_ledger({"\"ledger\":1"}, "{\"ledger\":"); }, {}, true},
    };
    for (const auto& c : cases) {
        stdfs::remove_all(tmp.path() / "data");
        stdfs::remove_all(state.inner().launcher_dir / "ledgers");
        lay(game(), before);
        put(tmp.path() / "data" / "outside.txt", "x");
        lay(mod_dir("a"), {{"ui.xml", "a: ui"}, {"a.qvz", "a: archive"}});
        ASSERT_TRUE(call("enable_mod", args("latest", "a", {{"loadOrder", 1u}}))) << c.what;
        auto enabled = game_files();
        c.tamper();
        auto r = call("disable_mod", args("latest", "a"));
        EXPECT_EQ(get(tmp.path() / "data" / "outside.txt"), "x") << c.what;
        if (c.fails) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_TRUE(r.error().starts_with("The launcher's record of what it put in `" +
                                              install().string() +
                                              "` cannot be read, so nothing there was changed."))
                << r.error();
            EXPECT_EQ(game_files(), enabled) << c.what;
            continue;
        }
        EXPECT_TRUE(r) << c.what << ": " << r.error();
        auto now = game_files();
        if (c.after.contains(".hidden")) {
            // The record of the set-aside file is lost: it stays where it is, never
            // removed, and the answer names it.
            std::string kept;
            for (const auto& [name, content] : now)
                if (name.starts_with(".ui.xml.aside-") && content == "a: ui") kept = name;
            ASSERT_FALSE(kept.empty()) << c.what;
            ASSERT_TRUE(r->is_object()) << r->dump();
            EXPECT_NE(r->value("notice", "").find("'" + kept + "' in the game folder may be your 'ui.xml'"),
                      std::string::npos)
                << r->dump();
            // The page words it from its kind and names.
            const auto& told = r->at("notices").back();
            EXPECT_EQ(told.value("kind", ""), "stray") << r->dump();
            EXPECT_EQ(told.value("name", ""), "ui.xml") << r->dump();
            EXPECT_EQ(told.value("as", ""), kept) << r->dump();
            EXPECT_EQ(now["notes.txt"], "player: notes") << c.what;
            continue;
        }
        EXPECT_EQ(now, c.after) << c.what;
    }
}

// The record an older launcher kept ("placed.json") is read once: its copies go when
// their mod is switched off and the files they replaced come back.
TEST_F(GameLedgerTest, AnOlderLaunchersRecordIsFoldedIn) {
    lay(game(),
        {{"ui.xml", "a: ui"}, {".ui.xml.aside-0123abcd", "player: ui"}, {"notes.txt", "player: notes"}});
    lay(mod_dir("a"), {{"ui.xml", "a: ui"}});
    struct stat st {};
    ASSERT_EQ(::stat((game() / "ui.xml").c_str(), &st), 0);
    auto ns = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    Json placed = {
        {"version", 1},
        {"folders",
         Json::array(
             {{{"gameFolder", game().string()},
               {"files",
                Json::array(
                    {{{"dir", ""}, {"name", "ui.xml"}, {"owner", ""}, {"aside", ".ui.xml.aside-0123abcd"}},
                     {{"dir", ""},
                      {"name", "ui.xml"},
                      {"owner", "a"},
                      {"source", "ui.xml"},
                      {"size", st.st_size},
                      {"inode", st.st_ino},
                      {"mtimeNs", ns(st.st_mtim)},
                      {"ctimeNs", ns(st.st_ctim)}}})}}})}};
    put(mods_dir() / "placed.json", placed.dump());
    ASSERT_TRUE(call("disable_mod", args("latest", "a")));
    EXPECT_EQ(game_files(), (Files{{"ui.xml", "player: ui"}, {"notes.txt", "player: notes"}}));
    EXPECT_EQ(get(mods_dir() / "placed.json"), placed.dump()) << "the older record is never written";
}

// A maps folder (or a file in its place) that the player made a link is never
// written through: enabling a map is refused, switching it off touches nothing.
TEST_F(GameLedgerTest, AMapsFolderThatIsALinkIsNeverWrittenThrough) {
    const auto elsewhere = tmp.path() / "elsewhere";
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"a link to a folder", [&] { stdfs::create_directory_symlink(elsewhere, game() / "maps"); }},
        {"a link to a file", [&] { stdfs::create_symlink(elsewhere / "own.map", game() / "maps"); }},
        {"a file", [&] { put(game() / "maps", "player: not a folder"); }},
    };
    for (const auto& c : cases) {
        stdfs::remove_all(install());
        stdfs::remove_all(elsewhere);
        put(elsewhere / "own.map", "player: own map");
        put(elsewhere / "arena.map", "player: arena");
        put(game() / "notes.txt", "player: notes");
        c.make();
        lay(mod_dir("arena"), {{"arena.map", "mod: arena"}});
        auto r = call("enable_map", args("latest", "arena"));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(),
                  "Failed to create maps folder.\na folder on the way is a symbolic link or not a folder")
            << c.what;
        for (const char* off : {"disable_map", "uninstall_map"}) {
            auto done = call(off, args("latest", "arena"));
            EXPECT_TRUE(done) << c.what << ", " << off << ": " << done.error();
        }
        EXPECT_EQ(names_in(elsewhere), (std::vector<std::string>{"arena.map", "own.map"})) << c.what;
        EXPECT_EQ(get(elsewhere / "arena.map"), "player: arena") << c.what;
        EXPECT_EQ(get(elsewhere / "own.map"), "player: own map") << c.what;
    }
}

} // namespace
} // namespace vh::test
