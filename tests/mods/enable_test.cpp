// Enabling and disabling mods, mod files and maps in the game folder, and removing
// mod folders.
#include <sys/stat.h>

#include "core/hash.hpp"
#include "mods/enable.hpp"
#include "mods/names.hpp"
#include "mods_fixture.hpp"

namespace vh::test {
namespace {

using app::Json;

// Fixture for the enable, disable, uninstall and delete commands. Tests reach them through call()
// with a JSON argument object, or call the mods:: functions directly when they must pass FileOps
// that refuse chosen operations.
class EnableTest : public ModsFixture {
  protected:
    // Builds a command's arguments: profile "latest" and modId first, then every key of extra
    // copied over them. So args("m", {{"loadOrder", 1u}}) gives
    // {"profile":"latest","modId":"m","loadOrder":1}, and an extra "modId" would replace the given
    // one.
    Json args(const std::string& mod_id, Json extra = Json::object()) {
        Json a = {{"profile", "latest"}, {"modId", mod_id}};
        for (auto& [k, v] : extra.items())
            a[k] = v;
        return a;
    }
    // The mod files enabling considers, in the order the mod folder lists them.
    std::vector<std::string> copied_in_order(const std::string& mod_id) {
        std::vector<std::string> out;
        for (const auto& name : listing(mod_dir(mod_id))) {
            // Extensions are matched on the lower-cased name, so "ui.XML" counts, while the pushed
            // name keeps its case.
            auto l = mods::lower(name);
            if (l.ends_with(".qvz") || l.ends_with(".xml")) out.push_back(name);
        }
        return out;
    }
    // Mod "m" enabled at load order 1: three copies in the game folder.
    void three_copies_in_game() {
        put(mod_dir("m") / "a.qvz", "one");
        put(mod_dir("m") / "b.xml", "two");
        put(mod_dir("m") / "c.qvz", "three");
        // The game copies carry the names enabling gives them at load order 1: an archive gets
        // "-1" before its extension, an XML file keeps its name. Each copy holds the same bytes as
        // its source.
        put(game_dir() / "a-1.qvz", "one");
        put(game_dir() / "b.xml", "two");
        put(game_dir() / "c-1.qvz", "three");
    }
    // The mod's entry in "mods.json"; a file with content is recorded with its hash.
    void manifest_lists(const std::string& mod_id, const std::vector<std::string>& files,
                        const std::vector<std::string>& contents = {}) {
        Json list = Json::array();
        for (std::size_t i = 0; i < files.size(); ++i) {
            // A file is hashed from the content at the same index, and files past the end of
            // contents get an empty hash. With files {"Arena.MAP"} and contents {"one","two"},
            // only "one" is hashed and "two" goes unused.
            auto hash = i < contents.size() ? hash::sha256_hex(contents[i]) : std::string();
            list.push_back({{"filename", files[i]}, {"hash", hash}, {"type", mods::file_type_of(files[i])}});
        }
        Json mod = {{"id", mod_id},      {"name", "N"},     {"author", "A"}, {"installedVersion", "1"},
                    {"enabled", true},   {"loadOrder", 1u}, {"files", list}, {"isCustom", false},
                    {"installedAt", "t"}};
        // Inside a void helper, ASSERT_TRUE returns only from the helper, so a failed save does
        // not stop the calling test by itself. The recorded mod is enabled at load order 1.
        ASSERT_TRUE(
            call("save_mod_manifest",
                 {{"profile", "latest"}, {"manifest", {{"version", 1u}, {"mods", Json::array({mod})}}}}));
    }
};

TEST_F(EnableTest, ArchivesGetOrderedNamesAndXmlFilesReportWhatTheyReplace) {
    put(mod_dir("hud") / "Hud.qvz", "hud");
    put(mod_dir("hud") / "ui.XML", "<ui/>");
    put(mod_dir("hud") / "notes.txt", "notes");
    ::chmod((mod_dir("hud") / "Hud.qvz").c_str(), 0640);

    // At load order 3, "Hud.qvz" is placed as "Hud-3.qvz" and "ui.XML" under its own name, while
    // "notes.txt" is not a mod file and stays behind. Nothing is replaced in an empty game folder,
    // so the result is an empty array.
    auto first = call("enable_mod", args("hud", {{"loadOrder", 3u}}));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, Json::array());
    EXPECT_EQ(names_in(game_dir()), (std::vector<std::string>{"Hud-3.qvz", "ui.XML"}));
    struct stat st {};
    ASSERT_EQ(::stat((game_dir() / "Hud-3.qvz").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "permission bits travel with the copy";

    // The archive's game copy now holds other bytes, so the second enable must replace it;
    // "ui.XML" still holds the mod's bytes.
    put(game_dir() / "Hud-3.qvz", "stale, not the mod's copy any more");
    auto again = call("enable_mod", args("hud", {{"loadOrder", 3u}}));
    ASSERT_TRUE(again);
    // Only the XML file is listed in the result, although both copies were written again. The
    // archive's older bytes are not reported; they are kept aside, as checked below.
    EXPECT_EQ(*again, Json::array({"ui.XML"}));
    EXPECT_EQ(get(game_dir() / "Hud-3.qvz"), "hud");
    auto names = names_in(game_dir());
    // In byte order '.' sorts before 'H' and 'u', so the aside file is names[0]. Its name varies
    // after "aside-", so only the prefix is checked.
    ASSERT_EQ(names.size(), 3u) << "the mod's two copies and the replaced file, no temporary files";
    EXPECT_TRUE(names[0].starts_with(".Hud-3.qvz.aside-")) << names[0];
    EXPECT_EQ(get(game_dir() / names[0]), "stale, not the mod's copy any more") << "kept, not thrown away";
    EXPECT_EQ(names[1], "Hud-3.qvz");
    EXPECT_EQ(names[2], "ui.XML");
}

TEST_F(EnableTest, TheFilterSelectsByLowerCasedName) {
    put(mod_dir("m") / "mod.xml");
    put(mod_dir("m") / "a.qvz");
    struct Case {
        Json filenames;
        std::vector<std::string> game;
    };
    // An empty array copies nothing and null copies every mod file. Names are matched after
    // lower-casing both sides, so "MOD.XML" selects "mod.xml", and a name the mod has no file for,
    // like "other.qvz", is skipped without error.
    const std::vector<Case> cases = {
        {Json::array(), {}},
        {nullptr, {"a-1.qvz", "mod.xml"}},
        {Json::array({"MOD.XML"}), {"mod.xml"}},
        {Json::array({"A.QVZ", "other.qvz"}), {"a-1.qvz"}},
    };
    for (const auto& c : cases) {
        // The game folder is emptied before each case, so its listing shows only that case's
        // copies.
        stdfs::remove_all(game_dir());
        auto r = call("enable_mod", args("m", {{"loadOrder", 1u}, {"filenames", c.filenames}}));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(names_in(game_dir()), c.game) << c.filenames.dump();
    }
    stdfs::remove_all(game_dir());
    ASSERT_TRUE(call("enable_mod", args("m", {{"loadOrder", 1u}}))) << "absent behaves as null";
    EXPECT_EQ(names_in(game_dir()), (std::vector<std::string>{"a-1.qvz", "mod.xml"}));
}

TEST_F(EnableTest, AFailedCopyTakesBackTheEarlierCopies) {
    put(mod_dir("m") / "a.qvz");
    put(mod_dir("m") / "b.xml");
    put(mod_dir("m") / "c.qvz");
    auto order = copied_in_order("m");
    ASSERT_EQ(order.size(), 3u);
    FailingOps ops;
    // Mirrors the naming enabling uses at load order 2: archives get the ordered name, XML files
    // keep theirs. The refused name must be the game-folder name, since that is where the copy
    // lands.
    auto game_name = [](const std::string& n) {
        return n.ends_with(".qvz") ? mods::make_ordered_filename(n, 2) : n;
    };
    ops.fail_names = {game_name(order[1])};

    auto r = mods::enable_mod(state, "latest", "m", 2, std::nullopt, ops);
    ASSERT_FALSE(r);
    // The message names the mod folder's file, not its ordered game name, followed by busy_text().
    EXPECT_EQ(r.error(), "Failed to copy mod file '" + order[1] + "' to game folder.\n" + busy_text());
    // The first copy, already made, is taken back, so the game folder holds none of the three
    // files.
    EXPECT_TRUE(names_in(game_dir()).empty());
    EXPECT_EQ(ops.copies, 2);
}

TEST_F(EnableTest, AMissingModFolderCreatesNothingInTheGame) {
    auto r = call("enable_mod", args("ghost", {{"loadOrder", 1u}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Mod directory not found: " + mod_dir("ghost").string());
    // The missing folder is caught before anything is created: not even the game folder exists
    // afterwards.
    EXPECT_FALSE(stdfs::exists(game_dir()));
}

TEST_F(EnableTest, CopiesReplaceLinksInTheGameFolderInsteadOfWritingThroughThem) {
    put(tmp.path() / "canary.qvz", "canary");
    put(mod_dir("m") / "a.qvz", "mod");
    put(mod_dir("m") / "b.xml", "xml");
    stdfs::create_directories(game_dir());
    // Both names the copies will take are symlinks to one file outside the game folder. Enabling
    // must replace each link with a regular file; writing through a link would overwrite the
    // outside file with the mod's bytes.
    stdfs::create_symlink(tmp.path() / "canary.qvz", game_dir() / "a-1.qvz");
    stdfs::create_symlink(tmp.path() / "canary.qvz", game_dir() / "b.xml");
    ASSERT_TRUE(call("enable_mod", args("m", {{"loadOrder", 1u}})));
    // The link target keeps its bytes, and the game name is now a plain file holding the mod's
    // copy.
    EXPECT_EQ(get(tmp.path() / "canary.qvz"), "canary");
    EXPECT_FALSE(stdfs::is_symlink(game_dir() / "a-1.qvz"));
    EXPECT_EQ(get(game_dir() / "a-1.qvz"), "mod");
}

TEST_F(EnableTest, OneFileAtATime) {
    put(mod_dir("m") / "readme.txt", "read me");
    put(mod_dir("m") / "Ui.qvz", "ui");
    // Enabling one file copies it whatever its extension: "readme.txt" lands under its own name,
    // and nothing is replaced in a folder that lacks it.
    auto r = call("enable_mod_file", args("m", {{"filename", "readme.txt"}, {"loadOrder", 4u}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json::array());
    // Enabling the same file again reports it as replaced, even a text file whose bytes did not
    // change.
    r = call("enable_mod_file", args("m", {{"filename", "readme.txt"}, {"loadOrder", 4u}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json::array({"readme.txt"}));
    // An archive still gets the load-order suffix: "Ui.qvz" at order 4 becomes "Ui-4.qvz".
    ASSERT_TRUE(call("enable_mod_file", args("m", {{"filename", "Ui.qvz"}, {"loadOrder", 4u}})));
    EXPECT_EQ(names_in(game_dir()), (std::vector<std::string>{"Ui-4.qvz", "readme.txt"}));

    auto missing = call("enable_mod_file", args("m", {{"filename", "nope.xml"}, {"loadOrder", 4u}}));
    ASSERT_FALSE(missing);
    // A name with no file in the mod folder fails with the "staging" message and copies nothing.
    EXPECT_EQ(missing.error(), "File not found in staging: nope.xml");

    ASSERT_TRUE(call("disable_mod_file", args("m", {{"filename", "readme.txt"}})));
    // Disabling a file that is no longer in the game folder still succeeds.
    ASSERT_TRUE(call("disable_mod_file", args("m", {{"filename", "readme.txt"}}))) << "already gone";
    EXPECT_EQ(names_in(game_dir()), std::vector<std::string>{"Ui-4.qvz"});
}

TEST_F(EnableTest, WithoutARecordOnlyTheModsBytesUnderItsNamesCount) {
    put(mod_dir("hud") / "HUD.qvz", "hud");
    put(mod_dir("hud") / "UI.XML", "ui");
    put(mod_dir("hud") / "notes.txt", "notes");
    // No manifest is saved, so disabling goes by name and bytes alone. Three files go:
    // "hud-3.qvz", "hud.qvz" and "ui.xml" each match a mod file's name without case, with or
    // without an order suffix, and hold its bytes. "Hud-2.qvz" has a matching name but other
    // bytes. "resources0.qvz", "hud.xml", "hud-3.cfg" and "other-3.qvz" have the bytes but no
    // matching name, and "notes.txt" holds other bytes.
    for (const auto& [name, content] :
         std::vector<std::pair<std::string, std::string>>{{"hud-3.qvz", "hud"},
                                                          {"hud.qvz", "hud"},
                                                          {"ui.xml", "ui"},
                                                          {"resources0.qvz", "hud"},
                                                          {"hud.xml", "hud"},
                                                          {"hud-3.cfg", "hud"},
                                                          {"other-3.qvz", "hud"},
                                                          {"notes.txt", "x"},
                                                          {"Hud-2.qvz", "player's"}})
        put(game_dir() / name, content);
    ASSERT_TRUE(call("disable_mod", args("hud")));
    // The survivors, in byte order.
    EXPECT_EQ(names_in(game_dir()), (std::vector<std::string>{"Hud-2.qvz", "hud-3.cfg", "hud.xml",
                                                              "notes.txt", "other-3.qvz", "resources0.qvz"}));
}

TEST_F(EnableTest, ResourcesArchivesAreFoundUnderTheirPrefixedNames) {
    // "resources_ui.qvz" is found in the game folder in both forms: "resources3-_ui.qvz", with the
    // order put after "resources" and a dash, and "resources_ui-4.qvz", with the suffix form.
    // "resources3-_other.qvz" has another stem and stays.
    put(mod_dir("ui") / "resources_ui.qvz");
    put(game_dir() / "resources3-_ui.qvz");
    put(game_dir() / "resources_ui-4.qvz");
    put(game_dir() / "resources3-_other.qvz");
    ASSERT_TRUE(call("disable_mod_file", args("ui", {{"filename", "resources_ui.qvz"}})));
    EXPECT_EQ(names_in(game_dir()), std::vector<std::string>{"resources3-_other.qvz"});
}

// Without its mod folder a mod's recorded copies still go; files the ledger never
// recorded stay, whatever their names and even with the bytes "mods.json" records:
// the mod folder is gone, so each may be the last copy of those bytes.
TEST_F(EnableTest, WithoutItsModFolderOnlyRecordedCopiesGo) {
    struct Case {
        const char* off;
        std::string mod;
        stdfs::path folder;          // where the copies go
        std::vector<std::string> in; // names the copies get
    };
    // Each case gives the disable command, the mod, the folder its copies go to and the names they
    // take there. The HUD mod places its archive at order 1 plus its XML file; the map keeps its
    // own name inside "maps".
    const std::vector<Case> cases = {
        {"disable_mod", "hud", game_dir(), {"hud-1.qvz", "ui.xml"}},
        {"disable_map", "arena", game_dir() / "maps", {"Arena.MAP"}},
    };
    for (const auto& c : cases) {
        stdfs::remove_all(mods_dir());
        stdfs::remove_all(game_dir());
        const std::vector<std::string> files = c.mod == "hud" ? std::vector<std::string>{"HUD.qvz", "ui.xml"}
                                                              : std::vector<std::string>{"Arena.MAP"};
        // The manifest records the hashes of "one" and "two" for the mod's files; the map case
        // lists one file, so only "one" is recorded.
        manifest_lists(c.mod, files, {"one", "two"});
        // These files get the recorded bytes but are put by the test, not by enabling. Nothing
        // records them as the mod's copies, so disabling must leave them.
        put(c.folder / c.in[0], "one");
        if (c.in.size() > 1) put(c.folder / c.in[1], "two");
        put(c.folder / "keep.xml", "one");
        ASSERT_TRUE(call(c.off, args(c.mod))) << c.off;
        auto unrecorded = c.in;
        unrecorded.push_back("keep.xml");
        std::sort(unrecorded.begin(), unrecorded.end());
        EXPECT_EQ(names_in(c.folder), unrecorded) << c.off << ": no copy of those bytes is left elsewhere";

        // In the second phase, enabling records the copies. The mod folder is then replaced with a
        // lone package, so nothing in it matches, and only the record can lead disabling to the
        // copies.
        stdfs::remove_all(c.folder);
        put(mod_dir(c.mod) / files[0], "one");
        if (files.size() > 1) put(mod_dir(c.mod) / files[1], "two");
        ASSERT_TRUE(call(c.mod == "hud" ? "enable_mod" : "enable_map", args(c.mod, {{"loadOrder", 1u}})));
        // keep.xml is put after enabling and holds "one" again; being unrecorded, it stays while
        // the recorded copies go.
        put(c.folder / "keep.xml", "one");
        stdfs::remove_all(mod_dir(c.mod));
        put(mod_dir(c.mod) / "hud-pack.zip"); // only the downloaded package is left
        ASSERT_TRUE(call(c.off, args(c.mod))) << c.off;
        EXPECT_EQ(names_in(c.folder), std::vector<std::string>{"keep.xml"}) << c.off;
    }
}

TEST_F(EnableTest, AFailedRemovalWritesBackWhatWasRemoved) {
    three_copies_in_game();
    auto order = listing(game_dir());
    ASSERT_EQ(order.size(), 3u);
    FailingOps ops;
    // The third listed game file is refused, so the first two are already out when removal fails
    // and must be written back.
    ops.fail_names = {order[2]};

    auto r = mods::disable_mod(state, "latest", "m", ops);
    ASSERT_FALSE(r);
    // The message names the refused game file, adds the locked-file advice and ends with
    // busy_text().
    EXPECT_EQ(r.error(), "Cannot remove '" + order[2] +
                             "': the file is locked by another process.\nClose the game and try again.\n" +
                             busy_text());
    // All three copies are back with their bytes.
    EXPECT_EQ(get(game_dir() / "a-1.qvz"), "one");
    EXPECT_EQ(get(game_dir() / "b.xml"), "two");
    EXPECT_EQ(get(game_dir() / "c-1.qvz"), "three");
}

TEST_F(EnableTest, DisablingOneArchiveIsAllOrNothing) {
    put(mod_dir("m") / "HUD.qvz", "h");
    // Three game files match "HUD.qvz": two ordered forms and the plain name, each with its bytes.
    for (const auto& name : {"hud-1.qvz", "hud-2.qvz", "hud.qvz"})
        put(game_dir() / name, "h");
    auto order = listing(game_dir());
    FailingOps ops;
    // Refusing the second listed file must leave all three, including the one removed before it.
    ops.fail_names = {order[1]};
    auto r = mods::disable_mod_file(state, "latest", "m", "HUD.qvz", ops);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Cannot remove '" + order[1] + "': the file is locked")) << r.error();
    EXPECT_EQ(names_in(game_dir()), (std::vector<std::string>{"hud-1.qvz", "hud-2.qvz", "hud.qvz"}));
    // With default ops, the same call removes all three.
    ASSERT_TRUE(mods::disable_mod_file(state, "latest", "m", "HUD.qvz"));
    EXPECT_TRUE(names_in(game_dir()).empty());
}

TEST_F(EnableTest, AnotherModsArchiveWithTheSameStemStays) {
    // "a" at 1 and "b" at 2 both ship resources_hud.qvz; the manifest records their orders.
    put(mod_dir("a") / "resources_hud.qvz", "A");
    put(mod_dir("b") / "resources_hud.qvz", "B");
    // Each record has an empty hash and the given load order, so only the orders set the two mods
    // apart in the manifest.
    auto record = [](const std::string& id, std::uint32_t order) {
        return Json{
            {"id", id},
            {"name", id},
            {"author", "x"},
            {"installedVersion", "1"},
            {"enabled", true},
            {"loadOrder", order},
            {"files", Json::array({{{"filename", "resources_hud.qvz"}, {"hash", ""}, {"type", "qvz"}}})},
            {"isCustom", false},
            {"installedAt", "t"}};
    };
    ASSERT_TRUE(
        call("save_mod_manifest",
             {{"profile", "latest"},
              {"manifest", {{"version", 1u}, {"mods", Json::array({record("a", 1), record("b", 2)})}}}}));
    struct Case {
        const char* command;
        Json extra;
    };
    const std::vector<Case> cases = {
        {"disable_mod", Json::object()},
        {"disable_mod_file", {{"filename", "resources_hud.qvz"}}},
        {"uninstall_mod", Json::object()},
    };
    // The three copies are put back before each command, so every command starts from the same
    // folder. uninstall_mod, which also removes the mod's folder, runs last.
    for (const auto& c : cases) {
        put(game_dir() / "resources1-_hud.qvz", "A");
        put(game_dir() / "resources_hud-1.qvz", "A");
        put(game_dir() / "resources2-_hud.qvz", "B");
        forget_ledgers();
        auto r = call(c.command, args("a", c.extra));
        ASSERT_TRUE(r) << c.command << ": " << r.error();
        // Both of mod a's forms at order 1 go, while b's order-2 copy stays with its bytes.
        EXPECT_EQ(names_in(game_dir()), std::vector<std::string>{"resources2-_hud.qvz"}) << c.command;
        EXPECT_EQ(get(game_dir() / "resources2-_hud.qvz"), "B") << c.command;
    }
}

TEST_F(EnableTest, RemovedFilesWaitAsideOnDiskUntilAllAreOut) {
    three_copies_in_game();
    for (const auto& name : {"a-1.qvz", "b.xml", "c-1.qvz"})
        ::chmod((game_dir() / name).c_str(), 0640);
    auto order = listing(game_dir());

    // At the moment the last file is asked to move, the others are still on disk,
    // under hidden names in the game folder, not only in memory.
    struct Watching : FailingOps {
        stdfs::path game;
        // Mutable because gate is const but must record the snapshot.
        mutable std::vector<std::string> seen;
        std::error_code gate(Op op, const stdfs::path& path) const override {
            // The snapshot is taken only when the refused name is about to be renamed, that is,
            // when the last file is asked to move.
            if (op == Op::Rename && fail_names.contains(path.filename().string()))
                seen = ModsFixture::names_in(game);
            // Delegating keeps the refusal of the chosen name.
            return FailingOps::gate(op, path);
        }
    } ops;
    ops.game = game_dir();
    ops.fail_names = {order[2]};
    ASSERT_FALSE(mods::disable_mod(state, "latest", "m", ops));
    // At that moment all three names exist: two earlier files under hidden dot-prefixed names, and
    // the third under its own name.
    ASSERT_EQ(ops.seen.size(), 3u);
    EXPECT_EQ(
        std::count_if(ops.seen.begin(), ops.seen.end(), [](const auto& n) { return n.starts_with("."); }), 2);
    // After the failure, the hidden files are moved back under their names.
    EXPECT_EQ(names_in(game_dir()), (std::vector<std::string>{"a-1.qvz", "b.xml", "c-1.qvz"}));
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"a-1.qvz", "one"}, {"b.xml", "two"}, {"c-1.qvz", "three"}}) {
        EXPECT_EQ(get(game_dir() / name), content) << name;
        struct stat st {};
        ASSERT_EQ(::stat((game_dir() / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << name << " keeps its mode";
    }

    // Disabling through call() with default ops succeeds and leaves no hidden file behind.
    ASSERT_TRUE(call("disable_mod", args("m")));
    EXPECT_TRUE(names_in(game_dir()).empty()) << "nothing left aside";
}

TEST_F(EnableTest, AFailedEnablePutsBackWhatItsCopiesReplaced) {
    struct Case {
        const char* command;
        std::string mod;
        stdfs::path target; // where the copies go
        std::uint32_t order;
    };
    // enable_mod runs at load order 2. The map's 0 is used only by in_target, which ignores it for
    // maps, since enable_map takes no order.
    const std::vector<Case> cases = {
        {"enable_mod", "m", game_dir(), 2},
        {"enable_map", "arena", game_dir() / "maps", 0},
    };
    for (const auto& c : cases) {
        stdfs::remove_all(game_dir());
        put(mod_dir(c.mod) / "ui.xml", "mod ui");
        put(mod_dir(c.mod) / "hud.xml", "mod hud");
        put(mod_dir(c.mod) / "z.qvz", "mod z");
        // A map file keeps its name, and so does a mod's XML file; a mod archive gets the ordered
        // name for c.order.
        auto in_target = [&](const std::string& name) {
            return c.command == std::string("enable_map") || !name.ends_with(".qvz")
                       ? name
                       : mods::make_ordered_filename(name, c.order);
        };
        // The first copies replace files of the game's; the last one, a new file, fails.
        auto order = listing(mod_dir(c.mod));
        // Every file but the last listed gets a same-named file of the game's in the target. The
        // last has none and its copy is refused, so rollback must restore the replaced files and
        // add nothing.
        for (std::size_t i = 0; i + 1 < order.size(); ++i)
            put(c.target / in_target(order[i]), "game's " + order[i]);
        FailingOps ops;
        ops.fail_names = {in_target(order.back())};
        bool ok = c.command == std::string("enable_map")
                      ? mods::enable_map(state, "latest", c.mod, ops).has_value()
                      : mods::enable_mod(state, "latest", c.mod, c.order, std::nullopt, ops).has_value();
        ASSERT_FALSE(ok) << c.command;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i + 1 < order.size(); ++i) {
            expected.push_back(in_target(order[i]));
            EXPECT_EQ(get(c.target / in_target(order[i])), "game's " + order[i]) << c.command;
        }
        std::sort(expected.begin(), expected.end());
        // Only the game's own files remain, each with its original bytes.
        EXPECT_EQ(names_in(c.target), expected) << c.command << ": the replaced files are back, nothing else";
    }
}

TEST_F(EnableTest, NothingToDisableWithoutAGameFolder) {
    // No game folder exists; each disable succeeds and none of them creates it.
    ASSERT_TRUE(call("disable_mod", args("m")));
    ASSERT_TRUE(call("disable_map", args("m")));
    ASSERT_TRUE(call("disable_mod_file", args("m", {{"filename", "x.qvz"}})));
    EXPECT_FALSE(stdfs::exists(game_dir()));
}

TEST_F(EnableTest, MapsGoToTheMapsFolderWhateverTheirNames) {
    put(mod_dir("arena") / "arena.map", "map");
    put(mod_dir("arena") / "arena.txt", "txt");
    put(game_dir() / "maps" / "keep.map");
    // Every file of the map's folder goes into "maps", "arena.txt" as well as "arena.map", and
    // "keep.map" is untouched.
    ASSERT_TRUE(call("enable_map", args("arena")));
    EXPECT_EQ(names_in(game_dir() / "maps"),
              (std::vector<std::string>{"arena.map", "arena.txt", "keep.map"}));

    // uninstall_map removes the map's copies and its folder. "keep.map" is not one of its copies
    // and stays.
    ASSERT_TRUE(call("uninstall_map", args("arena")));
    EXPECT_EQ(names_in(game_dir() / "maps"), std::vector<std::string>{"keep.map"});
    EXPECT_FALSE(stdfs::exists(mod_dir("arena")));

    auto missing = call("enable_map", args("arena"));
    ASSERT_FALSE(missing);
    // With the folder gone, enabling reports it under "Map directory" with the full path.
    EXPECT_EQ(missing.error(), "Map directory not found: " + mod_dir("arena").string());
}

TEST_F(EnableTest, AFailedMapCopyTakesBackTheEarlierOnes) {
    put(mod_dir("arena") / "one.map");
    put(mod_dir("arena") / "two.map");
    auto order = listing(mod_dir("arena"));
    FailingOps ops;
    // The second listed map file is refused, so the first, already copied, is removed again.
    ops.fail_names = {order[1]};
    auto r = mods::enable_map(state, "latest", "arena", ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to copy map file '" + order[1] + "' to maps folder.\n" + busy_text());
    EXPECT_TRUE(names_in(game_dir() / "maps").empty());
}

TEST_F(EnableTest, UninstallKeepsTheModFolderWhenDisablingFails) {
    put(mod_dir("m") / "a.qvz");
    put(game_dir() / "a-1.qvz");
    FailingOps ops;
    // Refusing the game copy's removal makes disabling fail, and uninstalling then keeps the mod
    // folder and its files.
    ops.fail_names = {"a-1.qvz"};
    ASSERT_FALSE(mods::uninstall_mod(state, "latest", "m", ops));
    EXPECT_TRUE(stdfs::exists(mod_dir("m") / "a.qvz"));

    // Now the mod folder itself is refused: the game copy goes and the folder stays, yet the call
    // succeeds.
    ops.fail_names = {"m"};
    EXPECT_TRUE(mods::uninstall_mod(state, "latest", "m", ops)) << "a folder that stays is no failure";
    EXPECT_FALSE(stdfs::exists(game_dir() / "a-1.qvz"));
    EXPECT_TRUE(stdfs::exists(mod_dir("m")));

    // With default ops the folder goes as well.
    ASSERT_TRUE(call("uninstall_mod", args("m")));
    EXPECT_FALSE(stdfs::exists(mod_dir("m")));
}

TEST_F(EnableTest, DeletingModFiles) {
    // A mod without a folder deletes without error.
    ASSERT_TRUE(call("delete_mod_files", args("never-there")));
    put(mod_dir("m") / "a.qvz");
    put(game_dir() / "a-1.qvz");
    FailingOps ops;
    // Refusing the folder named "m" turns into the error below.
    ops.fail_names = {"m"};
    auto r = mods::delete_mod_files(state, "latest", "m", ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("Failed to delete mod files.\n") + busy_text());
    ASSERT_TRUE(call("delete_mod_files", args("m")));
    EXPECT_FALSE(stdfs::exists(mod_dir("m")));
    // Only the mod folder is deleted, never its copies in the game.
    EXPECT_TRUE(stdfs::exists(game_dir() / "a-1.qvz")) << "the game folder is not touched";
}

TEST_F(EnableTest, FileNamesThatLeaveTheirFolderAreRefused) {
    put(tmp.path() / "data" / "canary.qvz", "alive");
    put(mod_dir("m") / "a.qvz");
    // Each name would leave the mod or game folder or names no plain file. Enabling and disabling
    // both refuse it with the same message.
    for (const std::string bad : {"../../canary.qvz", "..", "sub/x.qvz", ""}) {
        auto on = call("enable_mod_file", args("m", {{"filename", bad}, {"loadOrder", 1u}}));
        ASSERT_FALSE(on) << bad;
        EXPECT_EQ(on.error(), "Invalid file name: " + bad);
        auto off = call("disable_mod_file", args("m", {{"filename", bad}}));
        ASSERT_FALSE(off) << bad;
        EXPECT_EQ(off.error(), "Invalid file name: " + bad);
    }
    stdfs::create_directories(mods_dir());
    test::write_text(mods_dir() / "mods.json", "keep");
    // The older launcher's record of what it placed stays beside "mods.json" (other
    // game folders' parts may still be folded from it): no mod id reaches it either.
    test::write_text(mods_dir() / "placed.json", "keep");
    // Nor a hidden name: the mods folder's ledger sets files aside under such names.
    for (const std::string bad :
         {"..", "../..", "a/b", "mods.json", "placed.json", ".incoming", ".m.aside-0123abcd"}) {
        // Every command that takes only a mod id is tried with each bad id, and each must fail
        // before touching a file.
        for (const char* command : {"enable_map", "disable_map", "uninstall_mod", "delete_mod_files",
                                    "commit_mod_package", "discard_mod_package"}) {
            auto r = call(command, args(bad));
            ASSERT_FALSE(r) << command << " " << bad;
            EXPECT_EQ(r.error(), "Invalid mod id: " + bad);
        }
    }
    // The outside canary, the mods folder and both records keep their bytes.
    EXPECT_EQ(get(tmp.path() / "data" / "canary.qvz"), "alive");
    EXPECT_TRUE(stdfs::exists(mods_dir()));
    EXPECT_EQ(test::read_text(mods_dir() / "mods.json"), "keep");
    EXPECT_EQ(test::read_text(mods_dir() / "placed.json"), "keep");
}

} // namespace
} // namespace vh::test
