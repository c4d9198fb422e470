// Profile folders and the folder commands.
#include <gtest/gtest.h>

#include <functional>

#include "game/profile.hpp"
#include "game_fixture.hpp"
#include "support/scratch_mount.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;

using FoldersTest = GameFixture;

// With no chosen location, "latest", "beta" and "legacy" map to named folders under the data
// folder, and any other name such as "stable" is used as the folder itself. A name holding ".." is
// refused.
TEST_F(FoldersTest, ProfileLocationsFollowTheFolderRule) {
    struct Case {
        std::string profile;
        std::string folder;
    };
    for (const auto& c : std::vector<Case>{{"latest", "Vornhold 2 CE"},
                                           {"beta", "Vornhold 2 CE - Beta"},
                                           {"legacy", "Vornhold 2 Legacy"},
                                           {"stable", "stable"}}) {
        EXPECT_EQ(*call("get_profile_location", {{"profile", c.profile}}), (data_dir() / c.folder).string());
    }
    EXPECT_EQ(call("get_profile_location", {{"profile", "../x"}}).error(), "Invalid profile `../x`.");

    // Neither this folder nor its parents exist yet, so setting the location must create all of
    // them.
    auto chosen = tmp.path() / "games/new/Vornhold";
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
    EXPECT_TRUE(stdfs::is_directory(chosen));
    // The write probe must be gone once the check is done.
    EXPECT_FALSE(stdfs::exists(chosen / ".qv_write_test"));
    EXPECT_EQ(*call("get_profile_location", {{"profile", "beta"}}), chosen.string());
    EXPECT_EQ(*call("is_initialized"), true);

    // An empty path is accepted and restores the default folder rather than being refused.
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", ""}}));
    EXPECT_EQ(*call("get_profile_location", {{"profile", "beta"}}),
              (data_dir() / "Vornhold 2 CE - Beta").string());
    // The setting is stored as an empty string, and the search is for exact compact JSON, so a
    // change in spacing or key order fails here.
    EXPECT_NE(read_text(data_dir() / "Vornhold 2/Launcher/settings.json")
                  .find(R"("profile_locations":{"beta":""})"),
              std::string::npos);
}

// A read-only mount fails the probe even for root, which ignores permission bits but not a
// read-only file system.
TEST_F(FoldersTest, UnwritableFolderIsRefused) {
    ScratchMount disk(tmp.path() / "ro", 64 * 1024); // read-only: the probe cannot be written, even by root
    ASSERT_TRUE(disk.ok()) << disk.error();
    ASSERT_FALSE(disk.make_read_only());
    auto ro = disk.path();
    auto r = call("set_profile_location", {{"profile", "latest"}, {"path", ro.string()}});
    // The whole message is compared: the folder, the system error text with its number, and the
    // fixed advice.
    EXPECT_EQ(
        r.error(),
        "Cannot write to the selected folder:\n" + ro.string() +
            "\n\nRead-only file system (os error 30)\n\nThis can happen if the folder is in a protected "
            "location (e.g. Program Files), or if Windows Controlled Folder Access is blocking the "
            "launcher.\nTry choosing a folder under your user directory, or add an exclusion in "
            "Windows Security > Virus & threat protection > Ransomware protection.");
    // After the refusal the stored location is unchanged, so "latest" still gives the install
    // folder.
    EXPECT_EQ(*call("get_profile_location", {{"profile", "latest"}}), install_dir().string());
}

// Whatever already has the probe's name is someone else's: a link is not followed,
// a file is neither written nor removed, and the folder is found writable all the same.
TEST_F(FoldersTest, TheWriteProbeTouchesNothingThatWasThere) {
    // The links point into this folder, and its canary must keep its text with no new file
    // appearing beside it.
    auto elsewhere = tmp.path() / "elsewhere";
    write_text(elsewhere / "canary.txt", "someone else's");
    struct Case {
        std::string what;
        std::function<void(const stdfs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"a link to a file elsewhere",
         [&](const stdfs::path& p) { stdfs::create_symlink(elsewhere / "canary.txt", p); }},
        {"a link to nothing yet",
         [&](const stdfs::path& p) { stdfs::create_symlink(elsewhere / "new.txt", p); }},
        {"the player's file", [](const stdfs::path& p) { write_text(p, "mine"); }},
    };
    // Each case starts from an empty chosen folder whose only entry sits at the probe's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto chosen = tmp.path() / "Games";
        stdfs::remove_all(chosen);
        stdfs::create_directories(chosen);
        c.make(chosen / ".qv_write_test");
        // symlink_status does not follow links, so this records the entry's own type: a symlink in
        // the first two cases, a regular file in the third.
        auto before = stdfs::symlink_status(chosen / ".qv_write_test").type();
        auto r = call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*call("get_profile_location", {{"profile", "beta"}}), chosen.string());
        EXPECT_EQ(stdfs::symlink_status(chosen / ".qv_write_test").type(), before);
        // Listing the folder shows the probe left nothing of its own behind, such as a file under
        // another name.
        std::vector<std::string> names;
        for (const auto& e : stdfs::directory_iterator(chosen))
            names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{".qv_write_test"}); // the probe went again
        EXPECT_EQ(read_text(elsewhere / "canary.txt"), "someone else's");
        EXPECT_FALSE(stdfs::exists(elsewhere / "new.txt"));
        // Only the player's file has content of its own that must be unchanged.
        if (before == stdfs::file_type::regular) EXPECT_EQ(read_text(chosen / ".qv_write_test"), "mine");
    }
}

// Without a path the default download folder under the data folder is used. A path below an
// existing file cannot be created, and only the first line of that error is fixed.
TEST_F(FoldersTest, DownloadLocation) {
    ASSERT_TRUE(call("set_download_location"));
    EXPECT_EQ(*call("is_initialized"), true);
    EXPECT_EQ(*call("get_download_location"), (data_dir() / "Vornhold 2").string());
    auto chosen = tmp.path() / "Downloads/Games";
    ASSERT_TRUE(call("set_download_location", {{"path", chosen.string()}}));
    EXPECT_TRUE(stdfs::is_directory(chosen));
    EXPECT_EQ(*call("get_download_location"), chosen.string());
    write_text(tmp.path() / "file", "x");
    auto r = call("set_download_location", {{"path", (tmp.path() / "file/sub").string()}});
    EXPECT_TRUE(r.error().starts_with("Failed to create Vornhold 2 directory.\n")) << r.error();
}

// With neither file present, find_exec gives the plain "vornhold2" path. It picks
// "vornhold2.x86_64" when only that exists, and "vornhold2" again once both do. find_game_folder
// finds the subfolder holding the executable, and "exists" turns true only once an executable is
// directly in the install folder.
TEST_F(FoldersTest, ExecutableAndGameFolder) {
    auto dir = install_dir();
    EXPECT_EQ(game::find_exec(dir), dir / "vornhold2");
    EXPECT_EQ(*call("exists", {{"appName", "Vornhold 2"}, {"profile", "latest"}}), false);
    write_text(dir / "Vornhold 2 - A Gilded Ember/vornhold2.x86_64", "x");
    EXPECT_EQ(game::find_game_folder(dir), dir / "Vornhold 2 - A Gilded Ember");
    write_text(dir / "vornhold2.x86_64", "x");
    EXPECT_EQ(game::find_exec(dir), dir / "vornhold2.x86_64");
    write_text(dir / "vornhold2", "x");
    EXPECT_EQ(game::find_exec(dir), dir / "vornhold2");
    EXPECT_EQ(*call("exists", {{"appName", "Vornhold 2"}, {"profile", "latest"}}), true);

    // Installed by the game's own manifest alone; a "manifest.json" of another kind is not the game.
    write_text(install_dir("Vornhold 2 Legacy") / "manifest.json", R"({"name":"web app","start_url":"/"})");
    // This manifest lacks the game's fields, so the legacy install does not count as present.
    EXPECT_EQ(*call("exists", {{"appName", "Vornhold 2"}, {"profile", "legacy"}}), false);
    write_text(install_dir("Vornhold 2 Legacy") / "manifest.json", R"({"version":"1","files":{}})");
    EXPECT_EQ(*call("exists", {{"appName", "Vornhold 2"}, {"profile", "legacy"}}), true);
    // App names match exactly: a different case, a trailing space or an empty name all get the
    // same refusal.
    for (std::string app : {"vornhold 2", "Vornhold 2 ", ""}) {
        EXPECT_EQ(call("exists", {{"appName", app}, {"profile", "legacy"}}).error(),
                  "Unknown app profile `" + app + "`.");
    }
    // The beta folder was never created, so reveal_folder reports it gone instead of opening
    // anything.
    EXPECT_EQ(call("reveal_folder", {{"appName", "Vornhold 2"}, {"profile", "beta"}}).error(),
              "The install folder no longer exists on disk.");
}

// Only an existing empty directory counts as empty; a file or a missing path gives false.
TEST_F(FoldersTest, IsDirEmpty) {
    stdfs::create_directories(tmp.path() / "empty");
    write_text(tmp.path() / "full/x", "x");
    EXPECT_EQ(*call("is_dir_empty", {{"path", (tmp.path() / "empty").string()}}), true);
    EXPECT_EQ(*call("is_dir_empty", {{"path", (tmp.path() / "full").string()}}), false);
    EXPECT_EQ(*call("is_dir_empty", {{"path", (tmp.path() / "full/x").string()}}), false);
    EXPECT_EQ(*call("is_dir_empty", {{"path", (tmp.path() / "missing").string()}}), false);
}

// Only the listed commands are checked, each for its kind and for whether it waits for init; other
// entries in the table go unchecked.
TEST_F(FoldersTest, EveryGameCommandIsRegisteredWithItsKind) {
    struct Row {
        std::string name;
        app::CommandKind kind;
        bool waits;
    };
    using K = app::CommandKind;
    const std::vector<Row> rows = {
        {"init", K::Async, false},
        {"download_and_install", K::Async, true},
        {"patch_update", K::Async, true},
        {"verify_files", K::Async, true},
        {"uninstall", K::Async, true},
        {"exists", K::Async, true},
        {"launch", K::Async, true},
        {"reveal_folder", K::Async, true},
        {"get_installed_version", K::Async, true},
        {"get_install_path", K::Async, true},
        {"read_local_changelog", K::Async, true},
        {"detect_installed_version", K::Async, true},
        {"save_installed_version", K::Async, true},
        {"fetch_remote_version", K::Async, false},
        {"fetch_last_modified", K::Async, false},
        {"set_download_location", K::Async, true},
        {"set_profile_location", K::Async, true},
        {"is_dir_empty", K::Sync, false},
        {"get_profile_location", K::Sync, true},
        {"get_download_location", K::Sync, true},
        {"stop_game", K::Sync, false},
        {"is_game_running", K::Sync, false},
    };
    for (const auto& r : rows) {
        // find gives a pointer, null for an unknown name, which the next assertion catches before
        // it is used.
        const auto* row = table.find(r.name);
        ASSERT_NE(row, nullptr) << r.name;
        EXPECT_EQ(row->kind, r.kind) << r.name;
        EXPECT_EQ(row->waits_for_init, r.waits) << r.name;
    }
}

} // namespace
} // namespace vh::test
