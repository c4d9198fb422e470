// An older launcher's install of an earlier release, recorded nowhere, through
// update, repair, verification, uninstall and install again; and files at the
// release's paths that the game or the player made anew.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "release_fixture.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;

// An older launcher's install of the earlier release (recorded nowhere), with or
// without its own "manifest.json", beside the player's files.
class OlderInstallTest : public ReleaseFixture {
  protected:
    const std::map<std::string, std::string> players = {
        {"thesis.odt", "years of work"},
        {"data/maps/my.map", "a map of my own"},
        {"game/autoexec.cfg", "set upd_checkForUpdates false\nbind x jump\n"},
    };

    void older_install(bool with_manifest) {
        stdfs::remove_all(chosen);
        for (const auto& [path, content] : players)
            write_text(chosen / path, content);
        for (const auto& [path, content] : v1)
            write_text(chosen / path, content);
        ::chmod((chosen / "vornhold2").c_str(), 0755);
        if (with_manifest) write_text(chosen / "manifest.json", manifest_of(v1, "1"));
        ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
        ASSERT_TRUE(call("save_installed_version",
                         {{"appName", "Vornhold 2"}, {"profile", "beta"}, {"version", "1"}}));
    }
    void expect_players_files() {
        for (const auto& [path, content] : players)
            EXPECT_EQ(read_text(chosen / path), content) << path;
    }
    // Every file of the releases is gone; the player's stay.
    void expect_game_gone(const std::set<std::string>& but = {}) {
        for (const auto* build : {&v1, &v2})
            for (const auto& [path, content] : *build)
                if (!but.contains(path)) EXPECT_FALSE(stdfs::exists(chosen / path)) << path;
        EXPECT_FALSE(stdfs::exists(chosen / "manifest.json"));
        expect_players_files();
    }
    Json exists() { return *call("exists", game()); }
    Json version() { return *call("get_installed_version", game()); }
    static std::set<std::string> names(const Json& list) {
        std::set<std::string> out;
        for (const auto& name : list)
            out.insert(name.get<std::string>());
        return out;
    }
    Result<Json> install_again(bool knows_manifest) {
        auto args = game();
        args["zipUrls"] = {server.url("/build.tar.gz")};
        args["sigUrls"] = Json::array();
        if (knows_manifest) args["manifestUrl"] = server.url(manifest_path);
        return call("download_and_install", args);
    }
};

// Updated, verified, repaired and uninstalled with the server's manifest: the files
// whose bytes its own manifest lists are the game's and are replaced, the new ones
// land, nothing stays failed, and the uninstall removes the whole build. Without its
// manifest, the files the release changed cannot be told from the player's: they
// are kept, and the answers say which and why.
TEST_F(OlderInstallTest, UpdatedRepairedVerifiedAndUninstalled) {
    for (bool with_manifest : {true, false}) {
        SCOPED_TRACE(with_manifest ? "with its manifest" : "without its manifest");
        older_install(with_manifest);
        const std::set<std::string> added = {"data/empty/filler.dat", "data/extra/new.dat", "data/mine.dat"};
        auto updated = run("patch");
        ASSERT_TRUE(updated) << updated.error();
        auto repaired = added;
        if (with_manifest) repaired.insert("data/pak0.dat");
        EXPECT_EQ(names((*updated)["repaired"]), repaired);
        EXPECT_EQ((*updated)["skipped"], Json::array());
        const Json kept_pak = Json::array({{{"path", "data/pak0.dat"}, {"reason", "notPlaced"}}});
        EXPECT_EQ((*updated)["kept"], with_manifest ? Json::array() : kept_pak);
        EXPECT_EQ(read_text(chosen / "data/pak0.dat"), with_manifest ? "pak v2" : "pak v1");
        EXPECT_EQ(read_text(chosen / "manifest.json"), manifest_of(v2, "2")); // the update completed

        EXPECT_EQ(*run("verify"), false);
        auto again = run("patch");
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ((*again)["repaired"], Json::array());
        EXPECT_EQ((*again)["kept"], with_manifest ? Json::array() : kept_pak);

        auto removed = run("uninstall");
        ASSERT_TRUE(removed) << removed.error();
        if (with_manifest) {
            EXPECT_EQ(*removed, nullptr);
            expect_game_gone();
        } else {
            EXPECT_EQ(removed->dump(), uninstall_answer(chosen, false, {}, {"data/pak0.dat"}).dump());
            expect_game_gone({"data/pak0.dat"});
            EXPECT_EQ(read_text(chosen / "data/pak0.dat"), "pak v1");
        }
        EXPECT_EQ(exists(), false);
        EXPECT_EQ(version(), nullptr);
    }
}

// Without the server's manifest, its own manifest tells the build's files: they go
// and the version with them. Without either, nothing here can be told for the
// game's: everything stays, the answer names it, and the channel stays installed
// at its version.
TEST_F(OlderInstallTest, UninstalledWithoutTheServersManifest) {
    for (bool with_manifest : {true, false}) {
        SCOPED_TRACE(with_manifest ? "with its manifest" : "without its manifest");
        older_install(with_manifest);
        online = false;
        auto removed = run("uninstall");
        ASSERT_TRUE(removed) << removed.error();
        if (with_manifest) {
            EXPECT_EQ(removed->dump(), uninstall_answer(chosen, true, {"data", "game", "thesis.odt"}).dump());
            expect_game_gone();
            EXPECT_EQ(exists(), false);
            EXPECT_EQ(version(), nullptr);
        } else {
            EXPECT_EQ(
                removed->dump(),
                uninstall_answer(chosen, true, {"data", "game", "lib", "thesis.odt", "vornhold2"}).dump());
            for (const auto& [path, content] : v1)
                EXPECT_EQ(read_text(chosen / path), content) << path;
            EXPECT_EQ(exists(), true);
            EXPECT_EQ(version(), "1");
        }
        online = true;
    }
}

// Installed again over it: its own files are not in the way (its manifest, else the
// archive's bytes, tell them for the game's), and once installed the launcher knows
// the whole build. Also after an update and an uninstall without the server's
// manifest, the way the player meets it.
TEST_F(OlderInstallTest, InstalledAgain) {
    for (bool with_manifest : {true, false}) {
        for (bool updated_first : {false, true}) {
            SCOPED_TRACE(std::string(with_manifest ? "with its manifest" : "without its manifest") +
                         (updated_first ? ", updated and uninstalled offline first" : ""));
            older_install(with_manifest);
            if (updated_first) {
                ASSERT_TRUE(run("patch"));
                online = false;
                ASSERT_TRUE(run("uninstall"));
                online = true;
            }
            // Without any manifest of the build there, the archive decides.
            auto again = install_again(with_manifest);
            ASSERT_TRUE(again) << again.error();
            for (const auto& [path, content] : v1)
                EXPECT_EQ(read_text(chosen / path), content) << path;
            expect_players_files();
            auto removed = run("uninstall");
            ASSERT_TRUE(removed) << removed.error();
            expect_game_gone();
        }
    }
}

// A file of the release that the game itself writes anew (a new file at the name)
// is the game's, not the launcher's: an update keeps it, says why, and completes;
// the uninstall leaves it and names it.
TEST_F(OlderInstallTest, AListedFileTheGameRewroteIsKeptAndTheUpdateCompletes) {
    stdfs::create_directories(chosen);
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
    ASSERT_TRUE(run("install"));
    stdfs::remove(chosen / "game/base.cfg");
    write_text(chosen / "game/base.cfg", "cfg as the game wrote it");
    for (int round = 0; round < 2; ++round) {
        auto updated = run("patch");
        ASSERT_TRUE(updated) << updated.error();
        EXPECT_EQ((*updated)["skipped"], Json::array());
        EXPECT_EQ((*updated)["kept"], Json::array({{{"path", "game/base.cfg"}, {"reason", "changed"}}}));
        EXPECT_EQ(read_text(chosen / "manifest.json"), manifest_of(v2, "2"));
        EXPECT_EQ(read_text(chosen / "game/base.cfg"), "cfg as the game wrote it");
    }
    auto removed = run("uninstall");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->dump(), uninstall_answer(chosen, false, {"game/base.cfg"}).dump());
    EXPECT_EQ(read_text(chosen / "game/base.cfg"), "cfg as the game wrote it");
}

// The player makes the game's executable a hard link to a file of theirs with the
// same bytes: it is theirs for good. Neither the uninstall that finds it changed nor
// a later one (the manifest lists those very bytes) removes it.
TEST_F(OlderInstallTest, AHardLinkThePlayerMadeAtTheExecutableStays) {
    write_text(chosen / "thesis.odt", "years of work");
    write_text(chosen / "vornhold2.mine", v1.at("vornhold2"));
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
    ASSERT_TRUE(run("install"));
    stdfs::remove(chosen / "vornhold2");
    stdfs::create_hard_link(chosen / "vornhold2.mine", chosen / "vornhold2");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto removed = run("uninstall");
        ASSERT_TRUE(removed) << removed.error();
        EXPECT_EQ(read_text(chosen / "vornhold2"), v1.at("vornhold2"));
        EXPECT_EQ(read_text(chosen / "vornhold2.mine"), v1.at("vornhold2"));
        EXPECT_EQ(stdfs::hard_link_count(chosen / "vornhold2.mine"), 2u);
        EXPECT_EQ(read_text(chosen / "thesis.odt"), "years of work");
    }
}

} // namespace
} // namespace vh::test
