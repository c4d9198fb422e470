// An imported mod's files are the player's own. Removed from the launcher with its
// files kept in the game, its copies become the player's where they are: one that
// waits set aside under another mod's copy of its name (of either profile on the
// shared folder) waits on as theirs and comes back when that mod is switched off
// or removed. Removing the mod folder never removes such a copy.
#include "mods/names.hpp"
#include "mods_fixture.hpp"

namespace vh::test {
namespace {

using app::Json;
using Files = std::map<std::string, std::string>; // name below the game folder -> content

const std::string waits_ui = "Your 'ui.xml' waits under another mod's copy of it and comes back to the game "
                             "folder when that mod is switched off or removed.";

class ImportedHandOverTest : public SharedFolderFixture {
  protected:
    // "mods.json" of the profile as the page saves it: the imported mod listed or not.
    void record_imported(bool listed, const std::vector<std::string>& files) {
        Json mods = Json::array();
        if (listed) {
            Json list = Json::array();
            for (const auto& f : files)
                list.push_back({{"filename", f}, {"hash", ""}, {"type", mods::file_type_of(f)}});
            mods.push_back({{"id", "custom-1"},
                            {"name", "Local"},
                            {"author", "Custom"},
                            {"installedVersion", "1.0"},
                            {"enabled", true},
                            {"loadOrder", 1u},
                            {"files", list},
                            {"isCustom", true},
                            {"installedAt", "t"}});
        }
        ASSERT_TRUE(call("save_mod_manifest",
                         {{"profile", "latest"}, {"manifest", {{"version", 1u}, {"mods", mods}}}}));
    }

    void start_afresh() {
        stdfs::remove_all(install());
        stdfs::remove_all(state.inner().launcher_dir / "mods");
        stdfs::remove_all(state.inner().launcher_dir / "ledgers");
    }
};

// The player imports "ui.xml" and an archive as custom-1 and switches it on; a mod
// with a "ui.xml" of its own is switched on over it, so custom-1's copy waits set
// aside. The player then removes custom-1 keeping its files in the game (the page
// gives the archives their plain names back, then deletes the mod folder; or, its
// record lagging behind, only deletes the folder), and later the other mod leaves.
TEST_F(ImportedHandOverTest, AnImportedFileWaitingUnderAnotherModsCopyComesBackWhenThatModLeaves) {
    struct Case {
        const char* what;
        std::string other_profile; // whose the other mod is
        std::string leaves_by;     // how the other mod leaves
        bool restore_first;        // the page gives the names back before deleting the folder
    };
    const std::vector<Case> cases = {
        {"the other mod uninstalled", "latest", "uninstall_mod", true},
        {"the other mod switched off", "latest", "disable_mod", true},
        {"the other profile's mod uninstalled", "beta", "uninstall_mod", true},
        {"the other profile's mod switched off", "beta", "disable_mod", true},
        {"only the folder deleted, the record lagging", "latest", "uninstall_mod", false},
    };
    const Files players = {
        {"ui.xml", "player: ui"}, {"resources_mine.qvz", "player: archive"}, {"notes.txt", "player: notes"}};
    const std::vector<std::string> imported = {"ui.xml", "resources_mine.qvz"};
    // The English line, and the same line by its kind for the page to word.
    const Json told_waits = {
        {"notice", waits_ui},
        {"notices", Json::array({{{"kind", "waits"}, {"name", "ui.xml"}, {"folder", "game"}, {"text", waits_ui}}})}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        lay(game(), players);
        Json names = Json::array({"ui.xml", "resources_mine.qvz"});
        ASSERT_TRUE(call("import_mod_files", args("custom-1", {{"filenames", names}})));
        record_imported(true, imported);
        ASSERT_TRUE(call("enable_mod", args("custom-1", {{"loadOrder", 1u}})));
        put(mod_dir("other", c.other_profile) / "ui.xml", "<other/>");
        const Json other = {{"profile", c.other_profile}, {"modId", "other"}};
        auto on = call("enable_mod", {{"profile", c.other_profile}, {"modId", "other"}, {"loadOrder", 2u}});
        ASSERT_TRUE(on) << on.error();
        EXPECT_EQ(*on, Json::array({"ui.xml"}));

        if (c.restore_first) {
            auto restored = call("restore_mod_filenames", args("custom-1", {{"loadOrder", 1u}}));
            ASSERT_TRUE(restored) << restored.error();
            EXPECT_EQ(*restored, told_waits);
        }
        auto deleted = call("delete_mod_files", args("custom-1"));
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_EQ(*deleted, c.restore_first ? Json(nullptr) : told_waits);
        record_imported(false, imported);
        EXPECT_FALSE(stdfs::exists(mod_dir("custom-1")));
        EXPECT_EQ(get(game() / "ui.xml"), "<other/>");
        EXPECT_EQ(get(game() / (c.restore_first ? "resources_mine.qvz" : "resources1-_mine.qvz")),
                  "player: archive");

        auto gone = call(c.leaves_by, other);
        ASSERT_TRUE(gone) << gone.error();
        EXPECT_EQ(*gone, Json(nullptr));
        Files expected = players;
        if (!c.restore_first) {
            // Never given its plain name back, the archive stays the player's under the name it had.
            expected.erase("resources_mine.qvz");
            expected["resources1-_mine.qvz"] = "player: archive";
        }
        EXPECT_EQ(files_below(game()), expected) << "the player's ui.xml back with its bytes, nothing hidden";

        // Switched on and off again, the other mod's copy sets the player's file aside as any other.
        if (c.leaves_by == "disable_mod") {
            ASSERT_TRUE(
                call("enable_mod", {{"profile", c.other_profile}, {"modId", "other"}, {"loadOrder", 2u}}));
            EXPECT_EQ(get(game() / "ui.xml"), "<other/>");
            ASSERT_TRUE(call("uninstall_mod", other));
            EXPECT_EQ(files_below(game()), expected);
        }
    }
}

} // namespace
} // namespace vh::test
