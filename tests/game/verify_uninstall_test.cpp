// Verification, repair and uninstall of an installed build.
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <set>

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
    Json args(const std::string& url, const std::string& profile = "latest") const {
        return {{"appName", "Vornhold 2"}, {"profile", profile}, {"manifestUrl", url}};
    }
    // Installs `build` the way the launcher does, from an archive (below `under`).
    void install_build(const std::string& profile = "latest", const std::string& under = "") {
        auto src = tmp.path() / "archive";
        stdfs::remove_all(src);
        for (auto& [path, content] : build)
            write_text(src / under / path, content);
        sh("cd " + quote(src) + " && tar -czf " + quote(tmp.path() / "build.tar.gz") + " .");
        server.handle("/build.tar.gz", [archive = tmp.path() / "build.tar.gz"](const HttpRequest&) {
            HttpResponse r;
            r.file = archive;
            return r;
        });
        auto r = call("download_and_install", {{"appName", "Vornhold 2"},
                                               {"profile", profile},
                                               {"zipUrls", {server.url("/build.tar.gz")}},
                                               {"sigUrls", Json::array()}});
        ASSERT_TRUE(r) << r.error();
    }
    std::string url() const { return server.url(manifest_path); }
    // The ledger file of an install folder (named after the folder's device and inode).
    std::optional<stdfs::path> ledger_of(const stdfs::path& folder) const {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
        char key[48];
        std::snprintf(key, sizeof key, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        return data_dir() / "Vornhold 2/Launcher/ledgers" / (std::string(key) + ".ledger");
    }
};

TEST_F(VerifyUninstallTest, VerifyReportsMissingFilesOnlyAndRepairFixesThem) {
    stdfs::remove_all(game);
    install_build();
    write_text(game / "data/pak0.dat", "different content"); // content is not compared
    write_text(game / "extra.txt", "not listed");
    EXPECT_EQ(*call("verify_files", args(url())), false);
    EXPECT_EQ(events_named("progress_info").back().payload.dump(),
              R"({"state":"verifying","total":0,"current":0})");

    stdfs::remove(game / "data/maps/m1.map");
    EXPECT_EQ(*call("verify_files", args(url())), true);
    auto repaired = call("patch_update", args(url()));
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(repaired->dump(),
              R"({"repaired":["data/maps/m1.map","data/pak0.dat"],"skipped":[],"kept":[],)"
              R"("changed":[{"path":"data/pak0.dat","keptAs":"data/pak0.dat.changed","reason":"changed"}]})");
    EXPECT_EQ(*call("verify_files", args(url())), false);
    EXPECT_EQ(read_text(game / "data/pak0.dat"), "pak");
    EXPECT_EQ(read_text(game / "data/pak0.dat.changed"), "different content");
}

// A file of the game that the player changed in place is theirs: each repair puts
// the game's own back and leaves the player's beside it under a visible name that
// its answer states (once), never a pile of hidden copies; an uninstall leaves the
// player's files and names the one that changed where the game's was, and every one
// a repair moved, told before or not.
TEST_F(VerifyUninstallTest, AGameFileThePlayerChangedIsKeptAndNamed) {
    stdfs::remove_all(game);
    install_build();
    for (const std::string kept_as : {"data/pak0.dat.changed", "data/pak0.dat.changed-2"}) {
        write_text(game / "data/pak0.dat", "the player's edit before " + kept_as);
        auto repaired = call("patch_update", args(url()));
        ASSERT_TRUE(repaired) << repaired.error();
        EXPECT_EQ((*repaired)["repaired"], Json::array({"data/pak0.dat"}));
        EXPECT_EQ((*repaired)["changed"],
                  Json::array({{{"path", "data/pak0.dat"}, {"keptAs", kept_as}, {"reason", "changed"}}}));
        EXPECT_EQ(read_text(game / "data/pak0.dat"), "pak");
        EXPECT_EQ(read_text(game / kept_as), "the player's edit before " + kept_as);
    }
    write_text(game / "game/cfg/x.cfg", "the player's settings");
    auto r = call("uninstall", args(url()));
    ASSERT_TRUE(r) << r.error();
    const Json moved = Json::array(
        {{{"path", "data/pak0.dat"}, {"keptAs", "data/pak0.dat.changed"}, {"reason", "changed"}},
         {{"path", "data/pak0.dat"}, {"keptAs", "data/pak0.dat.changed-2"}, {"reason", "changed"}}});
    EXPECT_EQ(r->dump(), uninstall_answer(game, false, {"game/cfg/x.cfg"}, {}, {}, moved).dump());
    EXPECT_EQ(read_text(game / "game/cfg/x.cfg"), "the player's settings");
    std::set<std::string> names;
    for (auto it = stdfs::recursive_directory_iterator(game); it != stdfs::recursive_directory_iterator();
         ++it)
        names.insert(stdfs::relative(it->path(), game).string());
    EXPECT_EQ(names, (std::set<std::string>{"data", "data/pak0.dat.changed", "data/pak0.dat.changed-2",
                                            "game", "game/cfg", "game/cfg/x.cfg"}));
}

// A file under the launcher's set-aside name that no line of the ledger explains (a
// damaged line, a ledger cut after its header, no ledger at all) is nobody's the
// launcher knows: the uninstall leaves it where it is and names it, with the name it
// stood for and whether a file the launcher cannot tell stands on that name; and
// names it again at the next uninstall.
TEST_F(VerifyUninstallTest, AFileSetAsideWithoutARecordIsLeftAndNamed) {
    struct Loss {
        const char* what;
        std::function<void()> lose;
        std::vector<std::string> not_placed = {}; // what it can no longer tell for the launcher's
        bool taken = false; // the release's pak stays, nothing telling it for the launcher's
    };
    const std::vector<Loss> losses = {
        {"its line damaged",
         [&] {
             std::ofstream(*ledger_of(game), std::ios::app)
                 << R"({"tx":9,"act":99,"do":"move","why":"aside","path":"data/pak0.dat","to":"data/.pak0.dat.aside-0ba)"
                 << "\n";
         }},
        {"every line after the header cut",
         [&] {
             auto text = read_text(*ledger_of(game));
             write_text(*ledger_of(game), text.substr(0, text.find('\n') + 1));
         },
         {"data/maps/m1.map", "data/pak0.dat", "game/cfg/x.cfg", "vornhold2"},
         true},
        {"the ledger gone", [&] { stdfs::remove(*ledger_of(game)); }},
    };
    for (const auto& [what, lose, not_placed, taken] : losses) {
        SCOPED_TRACE(what);
        stdfs::remove_all(game);
        install_build();
        write_text(game / "data/.pak0.dat.aside-0badcafe", "the player's pak");
        lose();
        auto r = call("uninstall", args(url()));
        ASSERT_TRUE(r) << r.error();
        const Json set_aside = Json::array(
            {{{"path", "data/.pak0.dat.aside-0badcafe"}, {"name", "data/pak0.dat"}, {"taken", taken}}});
        EXPECT_EQ(r->dump(),
                  uninstall_answer(game, false, {}, not_placed, {}, Json::array(), set_aside).dump());
        EXPECT_EQ(read_text(game / "data/.pak0.dat.aside-0badcafe"), "the player's pak");
        // Told before, and told again: it is all that is left of the player's file.
        auto again = call("uninstall", args(url()));
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ((*again)["setAside"], set_aside);
    }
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

// The folders the launcher made go once empty, and no other: a folder that was
// there before the install stays, the player's empty ones included.
TEST_F(VerifyUninstallTest, OnlyFoldersTheLauncherMadeGoWhenEmpty) {
    struct Case {
        std::string what;
        std::string profile;
        std::vector<std::string> players_folders; // "" for the install folder itself
        std::string under;
    };
    const std::vector<Case> cases = {
        {"the launcher's own folder, the game in its sub-folder",
         "latest",
         {},
         "Vornhold 2 - A Gilded Ember"},
        {"the player's empty folder", "beta", {""}, ""},
        {"the player's empty folders where the build has folders too",
         "beta",
         {"", "data", "data/maps", "saves"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto folder = c.profile == "latest" ? game : tmp.path() / "Chosen";
        stdfs::remove_all(folder);
        for (const auto& sub : c.players_folders)
            stdfs::create_directories(folder / sub);
        if (c.profile == "beta") {
            ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", folder.string()}}));
        }
        install_build(c.profile, c.under);
        auto r = call("uninstall", args(url(), c.profile));
        ASSERT_TRUE(r) << r.error();
        std::set<std::string> left;
        if (stdfs::exists(folder)) {
            left.insert("");
            for (auto it = stdfs::recursive_directory_iterator(folder);
                 it != stdfs::recursive_directory_iterator(); ++it)
                left.insert(stdfs::relative(it->path(), folder).string());
        }
        EXPECT_EQ(left, std::set<std::string>(c.players_folders.begin(), c.players_folders.end()));
    }
}

// Without the server's manifest, an install that no ledger knows (an older
// launcher's) loses only the files that its local "manifest.json" lists with their
// very bytes, and that manifest: nothing else, the executable included, and the
// answer names what stayed.
TEST_F(VerifyUninstallTest, WithoutTheServersManifestOnlyFilesWithTheLocalManifestsBytesGo) {
    server.serve_text(manifest_path, "gone", 404);
    Json files = {{"data/pak0.dat", {hash::sha256_hex("pak"), 3}},
                  {"data/maps/m1.map", {hash::sha256_hex("the map as shipped"), 18}}};
    write_text(game / "manifest.json", Json{{"version", "1"}, {"files", files}}.dump());
    write_text(game / "user.txt", "mine");
    const Json everything_but_pak = uninstall_answer(game, true, {"data", "game", "user.txt", "vornhold2"});
    auto with_local = call("uninstall", args(url()));
    ASSERT_TRUE(with_local) << with_local.error();
    EXPECT_EQ(with_local->dump(), everything_but_pak.dump());
    EXPECT_FALSE(stdfs::exists(game / "data/pak0.dat"));
    EXPECT_FALSE(stdfs::exists(game / "manifest.json"));
    EXPECT_EQ(read_text(game / "data/maps/m1.map"), "map");
    EXPECT_EQ(read_text(game / "user.txt"), "mine");

    // No manifest anywhere now: nothing here is known for the game's, so nothing goes.
    auto unsure = call("uninstall", args(url()));
    ASSERT_TRUE(unsure) << unsure.error();
    EXPECT_EQ(unsure->dump(), everything_but_pak.dump());
    EXPECT_EQ(read_text(game / "vornhold2"), "exe");
    EXPECT_EQ(read_text(game / "data/maps/m1.map"), "map");
}

// A record of an install that outlived its folder (the player deleted the folder
// and made it again, with a "data/pak0.dat" and a "vornhold2" of their own) names
// nothing there: an uninstall without any manifest removes none of it and the
// answer names what stayed. The same for the ledger of the folder that was, and
// for an older launcher's record written before the player's files came.
TEST_F(VerifyUninstallTest, ARecordThatOutlivedItsFolderRemovesNothingOfThePlayers) {
    auto launcher = data_dir() / "Vornhold 2/Launcher";
    auto chosen = tmp.path() / "Games";
    struct Case {
        std::string what;
        std::function<void()> record;
    };
    const std::vector<Case> cases = {
        {"the ledger of the folder deleted by hand", [&] { install_build("beta"); }},
        {"an older launcher's record",
         [&] {
             auto key = chosen.lexically_normal().string();
             auto record = launcher / "installs" / (hash::sha256_hex(key).substr(0, 16) + ".json");
             write_text(
                 record,
                 Json{{"folder", key}, {"files", {"data/pak0.dat", "vornhold2"}}, {"folders", {"data"}}}
                     .dump());
             stdfs::last_write_time(record, stdfs::file_time_type::clock::now() - std::chrono::hours(1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(chosen);
        ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
        c.record();
        stdfs::remove_all(chosen);
        write_text(chosen / "data/pak0.dat", "the player's own pak");
        write_text(chosen / "vornhold2", "the player's own script");
        auto r = call("uninstall", args("http://127.0.0.1:1/manifest.json", "beta"));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(read_text(chosen / "data/pak0.dat"), "the player's own pak");
        EXPECT_EQ(read_text(chosen / "vornhold2"), "the player's own script");
        EXPECT_EQ(r->dump(), uninstall_answer(chosen, true, {"data", "vornhold2"}).dump());
    }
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
        if (!c.online)
            write_text(
                folder / "manifest.json",
                Json{{"version", "1"}, {"files", {{"data/pak0.dat", {hash::sha256_hex("pak"), 3}}}}}.dump());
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
