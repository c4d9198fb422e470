// Verification, repair and uninstall of an installed build.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/hash.hpp"
#include "game/uninstall.hpp"
#include "game_fixture.hpp"
#include "support/scratch_mount.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;

const std::string manifest_path = "/lr1/x86_64/latest/manifest.json";

class VerifyUninstallTest : public GameFixture {
  protected:
    stdfs::path game = install_dir();
    std::map<std::string, std::string> build = {{"vornhold2", "exe"},
                                                {"data/pak0.dat", "pak"},
                                                {"data/maps/m1.map", "map"},
                                                {"game/cfg/x.cfg", "cfg"}};

    void SetUp() override {
        GameFixture::SetUp();
        Json files = Json::object();
        for (auto& [path, content] : build) {
            write_text(game / path, content);
            files[path] = {{"sha256", hash::sha256_hex(content)}, {"size", content.size()}};
            server.serve_text("/lr1/x86_64/latest/files/" + path, content);
        }
        server.serve_text(manifest_path, Json{{"version", "1"}, {"files", files}}.dump());
    }
    Json args(const std::string& url) const {
        return {{"appName", "Vornhold 2"}, {"profile", "latest"}, {"manifestUrl", url}};
    }
    std::string url() const { return server.url(manifest_path); }
};

TEST_F(VerifyUninstallTest, VerifyReportsMissingFilesOnlyAndRepairFixesThem) {
    write_text(game / "data/pak0.dat", "different content"); // content is not compared
    write_text(game / "extra.txt", "not listed");
    EXPECT_EQ(*call("verify_files", args(url())), false);
    EXPECT_EQ(events_named("progress_info").back().payload.dump(),
              R"({"state":"verifying","total":0,"current":0})");

    stdfs::remove(game / "data/maps/m1.map");
    EXPECT_EQ(*call("verify_files", args(url())), true);
    auto repaired = call("patch_update", args(url()));
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(repaired->dump(), R"({"repaired":["data/maps/m1.map","data/pak0.dat"],"skipped":[]})");
    EXPECT_EQ(*call("verify_files", args(url())), false);
}

TEST_F(VerifyUninstallTest, VerifyFailures) {
    EXPECT_TRUE(call("verify_files", args("http://127.0.0.1:1/m.json"))
                    .error()
                    .starts_with("Failed to fetch manifest.\nerror sending request"));
    server.serve_text("/404.json", "missing", 404);
    EXPECT_EQ(call("verify_files", args(server.url("/404.json"))).error(),
              "Manifest download failed with HTTP 404.");
    server.serve_text("/bad.json", "{\"version\":\"1\"}");
    EXPECT_EQ(call("verify_files", args(server.url("/bad.json"))).error(),
              "Failed to parse manifest JSON.\nmissing field `files` at line 1 column 15");
    auto beta =
        call("verify_files", {{"appName", "Vornhold 2"}, {"profile", "beta"}, {"manifestUrl", url()}});
    EXPECT_EQ(beta.error(), "Game is not installed.");
    auto un = call("uninstall", {{"appName", "Vornhold 2"}, {"profile", "beta"}, {"manifestUrl", url()}});
    EXPECT_EQ(un.error(), "Game is not installed.");
}

TEST_F(VerifyUninstallTest, UninstallKeepsWhatTheManifestDoesNotList) {
    ASSERT_TRUE(call("save_installed_version",
                     {{"appName", "Vornhold 2"}, {"profile", "latest"}, {"version", "1.0"}}));
    write_text(game / "data/maps/custom.map", "mine");
    write_text(game / "manifest.json", R"({"version":"1","files":{}})");
    write_text(game / "game/autoexec.cfg", "set upd_checkForUpdates false\n");
    write_text(game / "game/mods/keep.txt", "mod");
    ASSERT_TRUE(call("uninstall", args(url())));
    EXPECT_EQ(read_text(game / "data/maps/custom.map"), "mine");
    EXPECT_EQ(read_text(game / "game/mods/keep.txt"), "mod");
    EXPECT_FALSE(stdfs::exists(game / "vornhold2"));
    EXPECT_FALSE(stdfs::exists(game / "data/pak0.dat"));
    EXPECT_FALSE(stdfs::exists(game / "game/cfg"));
    EXPECT_FALSE(stdfs::exists(game / "manifest.json"));
    EXPECT_FALSE(stdfs::exists(game / "game/autoexec.cfg"));
    EXPECT_EQ(*call("get_installed_version", {{"appName", "Vornhold 2"}, {"profile", "latest"}}), nullptr);
    EXPECT_EQ(read_text(data_dir() / "Vornhold 2/Launcher/settings.json").find("\"latest\":\"1.0\""),
              std::string::npos);
}

TEST_F(VerifyUninstallTest, ScriptWithMoreThanTheLauncherLineStays) {
    write_text(game / "game/autoexec.cfg", "set upd_checkForUpdates false\nbind x jump\n");
    ASSERT_TRUE(call("uninstall", args(url())));
    EXPECT_TRUE(stdfs::exists(game / "game/autoexec.cfg"));
}

TEST_F(VerifyUninstallTest, EmptyGameFolderAndInstallFolderDisappear) {
    // The game in the sub-folder: both folders go when nothing is left.
    stdfs::remove_all(game);
    auto sub = game / "Vornhold 2 - A Gilded Ember";
    for (auto& [path, content] : build)
        write_text(sub / path, content);
    ASSERT_TRUE(call("uninstall", args(url())));
    EXPECT_FALSE(stdfs::exists(game));
}

TEST_F(VerifyUninstallTest, FallsBackToTheLocalManifestThenRemovesOnlyTheExecutable) {
    server.serve_text(manifest_path, "gone", 404);
    write_text(game / "manifest.json", R"({"version":"1","files":{"data/pak0.dat":["00",1]}})");
    write_text(game / "user.txt", "mine");
    auto with_local = call("uninstall", args(url()));
    ASSERT_TRUE(with_local) << with_local.error();
    EXPECT_EQ(with_local->dump(), Json({{"folder", game.string()},
                                        {"left", {"data", "game", "user.txt", "vornhold2"}},
                                        {"leftCount", 4}})
                                      .dump());
    EXPECT_FALSE(stdfs::exists(game / "data/pak0.dat"));
    EXPECT_EQ(read_text(game / "user.txt"), "mine");
    EXPECT_TRUE(stdfs::exists(game / "vornhold2"));

    // No manifest anywhere and no record of what was installed: the launcher cannot
    // tell the game's files from the player's, so only the executable goes and the
    // answer names what stayed.
    auto unsure = call("uninstall", args(url()));
    ASSERT_TRUE(unsure) << unsure.error();
    EXPECT_FALSE(stdfs::exists(game / "vornhold2"));
    EXPECT_EQ(read_text(game / "user.txt"), "mine");
    EXPECT_EQ(read_text(game / "data/maps/m1.map"), "map");
    EXPECT_EQ(
        unsure->dump(),
        Json({{"folder", game.string()}, {"left", {"data", "game", "user.txt"}}, {"leftCount", 3}}).dump());
}

// Only a regular file is the game's executable: a folder of that name makes
// nothing the game's, so nothing is removed without a manifest.
TEST_F(VerifyUninstallTest, AFolderNamedLikeTheExecutableIsNotTheGame) {
    for (std::string name : {"vornhold2", "vornhold2.x86_64", "Vornhold 2 - A Gilded Ember/vornhold2"}) {
        SCOPED_TRACE(name);
        auto chosen = tmp.path() / "Projects";
        stdfs::remove_all(chosen);
        write_text(chosen / name / "vornhold2/src.c", "int main;");
        write_text(chosen / "todo.txt", "ship it");
        ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
        const Json beta = {{"appName", "Vornhold 2"}, {"profile", "beta"}};
        EXPECT_EQ(*call("exists", beta), false);
        auto unreachable = beta;
        unreachable["manifestUrl"] = "http://127.0.0.1:1/manifest.json";
        EXPECT_FALSE(call("uninstall", unreachable));
        EXPECT_EQ(read_text(chosen / name / "vornhold2/src.c"), "int main;");
        EXPECT_EQ(read_text(chosen / "todo.txt"), "ship it");
    }
}

TEST_F(VerifyUninstallTest, AFolderWithoutTheGameIsNeverRemovedWhole) {
    auto chosen = tmp.path() / "Documents";
    write_text(chosen / "thesis.odt", "years of work");
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
    auto r = call("uninstall",
                  {{"appName", "Vornhold 2"}, {"profile", "beta"}, {"manifestUrl", "http://127.0.0.1:1/"}});
    EXPECT_EQ(r.error(), "The folder `" + chosen.string() +
                             "` holds other files and no Vornhold 2 installation; it was left untouched.\n"
                             "Choose an empty folder or the game's own folder.");
    EXPECT_EQ(read_text(chosen / "thesis.odt"), "years of work");
}

TEST_F(VerifyUninstallTest, OnlyTheGamesOwnManifestMakesAFolderTheGames) {
    // A web project: its "manifest.json" is no game manifest, so nothing here is the game's.
    auto site = tmp.path() / "site";
    write_text(site / "manifest.json", R"({"name":"My app","icons":[]})");
    write_text(site / "index.html", "<html>");
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", site.string()}}));
    const Json beta = {{"appName", "Vornhold 2"}, {"profile", "beta"}};
    EXPECT_EQ(*call("exists", beta), false);

    auto unreachable = beta;
    unreachable["manifestUrl"] = "http://127.0.0.1:1/manifest.json";
    EXPECT_EQ(call("uninstall", unreachable).error(),
              "The folder `" + site.string() +
                  "` holds other files and no Vornhold 2 installation; it was left untouched.\n"
                  "Choose an empty folder or the game's own folder.");
    // With the game's manifest from the server, only what it lists may go.
    auto reachable = beta;
    reachable["manifestUrl"] = url();
    ASSERT_TRUE(call("uninstall", reachable));
    EXPECT_EQ(read_text(site / "manifest.json"), R"({"name":"My app","icons":[]})");
    EXPECT_EQ(read_text(site / "index.html"), "<html>");

    // A manifest.json that is no regular file is never read (a FIFO would block for ever).
    stdfs::remove(site / "manifest.json");
    ASSERT_EQ(::mkfifo((site / "manifest.json").c_str(), 0600), 0);
    EXPECT_EQ(*call("exists", beta), false);
    EXPECT_FALSE(call("uninstall", unreachable));
    EXPECT_EQ(read_text(site / "index.html"), "<html>");
}

TEST_F(VerifyUninstallTest, LinksInsideTheGameFolderAreNotFollowed) {
    auto outside = tmp.path() / "outside";
    write_text(outside / "pak0.dat", "canary");
    write_text(outside / "empty/.keep", "");
    stdfs::remove_all(game / "data");
    stdfs::create_directory_symlink(outside, game / "data");
    EXPECT_EQ(*call("verify_files", args(url())), true);
    ASSERT_TRUE(call("uninstall", args(url())));
    EXPECT_EQ(read_text(outside / "pak0.dat"), "canary");
    EXPECT_TRUE(stdfs::exists(outside / "empty"));
}

// Files that stay are no uninstalled game: the answer fails, naming the first file
// and how many others stayed, with the system's reason; the channel stays installed.
// A read-only file system stops even root, which the tests run as.
TEST_F(VerifyUninstallTest, FilesThatCannotBeRemovedFailTheUninstall) {
    struct Case {
        std::string what;
        bool online;
        std::string first;
        std::string others;
    };
    const std::vector<Case> cases = {
        {"with the server's manifest", true, "data/maps/m1.map", " and 3 other files"},
        {"with the local manifest only", false, "data/pak0.dat", " and 1 other file"},
    };
    const Json beta = {{"appName", "Vornhold 2"}, {"profile", "beta"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchMount disk(tmp.path() / "disk", 1 << 20);
        ASSERT_TRUE(disk.ok()) << disk.error();
        auto folder = disk.path() / "Game";
        for (auto& [path, content] : build)
            write_text(folder / path, content);
        if (!c.online) write_text(folder / "manifest.json", R"({"version":"1","files":{"data/pak0.dat":["00",1]}})");
        ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", folder.string()}}));
        ASSERT_TRUE(call("save_installed_version",
                         {{"appName", "Vornhold 2"}, {"profile", "beta"}, {"version", "1.0"}}));
        ASSERT_FALSE(disk.make_read_only());

        auto request = beta;
        request["manifestUrl"] = c.online ? url() : "http://127.0.0.1:1/manifest.json";
        auto r = call("uninstall", request);
        ASSERT_FALSE(r) << "an uninstall that removed nothing answered success";
        EXPECT_EQ(r.error(), "Failed to remove `" + (folder / c.first).string() + "`" + c.others +
                                 ".\nRead-only file system (os error 30)");
        for (auto& [path, content] : build)
            EXPECT_EQ(read_text(folder / path), content);
        EXPECT_EQ(*call("get_installed_version", beta), "1.0");
    }
}

TEST(RemoveEmptyDirsTest, RemovesNestedEmptyFoldersButNeverTheRoot) {
    TempDir tmp;
    auto root = tmp / "root";
    stdfs::create_directories(root / "a/b/c");
    stdfs::create_directories(root / "d");
    write_text(root / "e/f/file.txt", "x");
    stdfs::create_directories(tmp / "elsewhere/empty");
    stdfs::create_directory_symlink(tmp / "elsewhere", root / "link");
    game::remove_empty_dirs(root);
    EXPECT_TRUE(stdfs::exists(root));
    EXPECT_FALSE(stdfs::exists(root / "a"));
    EXPECT_FALSE(stdfs::exists(root / "d"));
    EXPECT_TRUE(stdfs::exists(root / "e/f/file.txt"));
    EXPECT_TRUE(stdfs::exists(tmp / "elsewhere/empty"));
    stdfs::create_directories(tmp / "empty-root");
    game::remove_empty_dirs(tmp / "empty-root");
    EXPECT_TRUE(stdfs::exists(tmp / "empty-root"));
}

} // namespace
} // namespace vh::test
