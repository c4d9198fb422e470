// What the install finds in its way, before the download and while unpacking, and
// the checks it makes before it downloads anything.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/text.hpp"
#include "install_fixture.hpp"
#include "support/scratch_mount.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;
using InstallChecksTest = InstallTest;

// The game needs "manifest.json" in its folder: a file of that name that is not
// the game's manifest (nor one the launcher wrote) stops an install or a patch
// before anything is downloaded, and the text names it.
TEST_F(InstallChecksTest, SomeoneElsesManifestStopsInstallAndPatchBeforeAnyDownload) {
    auto url = make_build("Vornhold2CE.tar.gz");
    server.serve_text("/manifest.json", R"({"version":"1","files":{}})");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"manifest.json", R"({"name":"My app","start_url":"/"})"},
        {"manifest.json", "{not json"},
        {"Vornhold 2 - A Gilded Ember/manifest.json", R"({"name":"other"})"},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name + " " + content);
        auto chosen = tmp.path() / "site";
        stdfs::remove_all(chosen);
        write_text(chosen / name, content);
        write_text(chosen / "index.html", "<html>");
        ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
        auto requests = server.request_count();
        auto r = install(url, "beta");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  "`" + (chosen / name).string() +
                      "` is not the game's manifest, and the game needs that file name; nothing was "
                      "downloaded and the file was left untouched.\nMove or rename that file, or "
                      "choose another folder for the game.");
        if (name == "manifest.json") {
            // The same for a patch of a folder that holds the game's executable.
            write_text(chosen / "vornhold2", "exe");
            auto p = call("patch_update", {{"appName", "Vornhold 2"},
                                           {"profile", "beta"},
                                           {"manifestUrl", server.url("/manifest.json")}});
            EXPECT_EQ(p.error(), r.error());
        }
        EXPECT_EQ(server.request_count(), requests);
        EXPECT_EQ(read_text(chosen / name), content);
        EXPECT_EQ(read_text(chosen / "index.html"), "<html>");
    }
}

// Unpacking would overwrite files the launcher did not put there: the install
// stops before the first file lands, names them, and leaves the folder as it was.
TEST_F(InstallChecksTest, PlayersFilesWhereTheBuildHasFilesStopTheInstall) {
    auto url = make_build("Vornhold2CE.tar.gz");
    auto chosen = tmp.path() / "Documents";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"data/pak0.dat", "`data/pak0.dat`"},   // a file of the player's at a file of the build
        {"lib", "`lib`"},                       // a file where the build has a folder
        {"vornhold2/notes.txt", "`vornhold2`"}, // a folder where the build has a file
    };
    for (const auto& [path, named] : cases) {
        SCOPED_TRACE(path);
        stdfs::remove_all(chosen);
        write_text(chosen / path, "mine");
        ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
        auto r = install(url, "beta");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  "The folder `" + chosen.string() +
                      "` already holds files that the game would "
                      "overwrite: " +
                      named +
                      ". They are not the release's files, and the launcher cannot tell them for files it "
                      "put there, so nothing was installed and they were left untouched.\nMove them "
                      "elsewhere or choose another folder for the game.");
        EXPECT_EQ(read_text(chosen / path), "mine");
        EXPECT_EQ(std::distance(stdfs::recursive_directory_iterator(chosen), {}),
                  std::ranges::count(path, '/') + 1);
        EXPECT_TRUE(stdfs::is_empty(temp_dir())); // the archive is gone
    }
}

// Told the release's manifest, the install finds the files in its way before it
// downloads anything, names them and says what to do; the release's own bytes and
// the launcher's own files are not in the way.
TEST_F(InstallChecksTest, FilesInTheWayOfTheReleaseAreFoundBeforeTheDownload) {
    auto url = make_build("Vornhold2CE.tar.gz");
    auto chosen = tmp.path() / "Documents";
    auto manifest_url = serve_release_manifest();
    write_text(chosen / "data/pak0.dat", "the player's own pak");
    write_text(chosen / "lib/libgame.so", "so"); // the release's very bytes
    write_text(chosen / "thesis.odt", "years of work");
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
    auto r = call("download_and_install", {{"appName", "Vornhold 2"},
                                           {"profile", "beta"},
                                           {"zipUrls", {url}},
                                           {"sigUrls", Json::array()},
                                           {"manifestUrl", manifest_url}});
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error(),
        "The folder `" + chosen.string() +
            "` already holds files that the game would overwrite: `data/pak0.dat`. They are not the "
            "release's files, and the launcher cannot tell them for files it put there, so nothing was "
            "downloaded and they were left untouched.\nMove them elsewhere or choose another folder for "
            "the game.");
    for (const auto& request : server.requests())
        EXPECT_EQ(request.target.find(".tar.gz"), std::string::npos) << request.target;
    EXPECT_EQ(read_text(chosen / "data/pak0.dat"), "the player's own pak");

    // Moved away, the install goes on; its own files are no longer in the way of the next.
    stdfs::rename(chosen / "data/pak0.dat", chosen / "pak0.dat.mine");
    for (int round = 0; round < 2; ++round) {
        auto ok = call("download_and_install", {{"appName", "Vornhold 2"},
                                                {"profile", "beta"},
                                                {"zipUrls", {url}},
                                                {"sigUrls", Json::array()},
                                                {"manifestUrl", manifest_url}});
        ASSERT_TRUE(ok) << ok.error();
    }
    EXPECT_EQ(read_text(chosen / "thesis.odt"), "years of work");
}

// A "manifest.json" that is no regular file (a named pipe would block its reader)
// is never read: the install and the patch say what it is and what to do, and
// nothing is downloaded.
TEST_F(InstallChecksTest, AManifestThatIsNoRegularFileIsRefusedUnread) {
    auto url = make_build("Vornhold2CE.tar.gz");
    const std::string sub = "Vornhold 2 - A Gilded Ember/";
    struct Case {
        std::string path;
        bool pipe;
    };
    const std::vector<Case> cases = {
        {"manifest.json", true}, {"manifest.json", false}, {sub + "manifest.json", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.pipe ? " (a named pipe)" : " (a folder)"));
        auto dir = install_dir();
        stdfs::remove_all(dir);
        stdfs::create_directories((dir / c.path).parent_path());
        if (c.pipe)
            ASSERT_EQ(::mkfifo((dir / c.path).c_str(), 0600), 0);
        else
            stdfs::create_directories(dir / c.path);
        const auto requests = server.request_count();
        const std::string refusal =
            "`" + (dir / c.path).string() +
            "` is not a regular file, and the game needs that name for its manifest; "
            "nothing was downloaded and it was left untouched.\nMove or rename it, or "
            "choose another folder for the game.";
        EXPECT_EQ(install(url).error(), refusal);
        EXPECT_EQ(server.request_count(), requests);
        EXPECT_EQ(*call("exists", {{"appName", "Vornhold 2"}, {"profile", "latest"}}), false);
        if (c.path != "manifest.json") continue;
        write_text(dir / "vornhold2", "exe"); // the game is there: a patch is asked for
        auto patched = call("patch_update", {{"appName", "Vornhold 2"},
                                             {"profile", "latest"},
                                             {"manifestUrl", server.url("/rel/manifest.json")}});
        EXPECT_EQ(patched.error(), refusal);
        EXPECT_EQ(server.request_count(), requests);
    }
}

// Files in the way of the unpacking are all named in one answer, so that moving
// them away is enough for the next install: the archive is downloaded once more, not
// once per file.
TEST_F(InstallChecksTest, EveryFileInTheWayIsNamedInOneAnswer) {
    auto url = make_build("Vornhold2CE.tar.gz");
    auto chosen = tmp.path() / "Documents";
    const std::vector<std::string> mine = {"data/pak0.dat", "lib", "vornhold2"};
    for (const auto& name : mine)
        write_text(chosen / name, "the player's " + name);
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
    auto r = install(url, "beta");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "The folder `" + chosen.string() +
                  "` already holds files that the game would overwrite: `data/pak0.dat`, `lib`, "
                  "`vornhold2`. They are not the release's files, and the launcher cannot tell them "
                  "for files it put there, so nothing was installed and they were left untouched.\n"
                  "Move them elsewhere or choose another folder for the game.");
    for (const auto& name : mine) {
        EXPECT_EQ(read_text(chosen / name), "the player's " + name);
        stdfs::create_directories(tmp.path() / "moved" / stdfs::path(name).parent_path());
        stdfs::rename(chosen / name, tmp.path() / "moved" / name);
    }
    auto again = install(url, "beta");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(server.request_count("/Vornhold2CE.tar.gz"), 2u);
}

// For a release whose game lies in its sub-folder, the check before the download
// looks there: a file of the player's at the install folder's root, which the
// archive never touches, is not in the way; one in the sub-folder where the game
// lands is, and it is named before anything is downloaded.
TEST_F(InstallChecksTest, TheCheckBeforeTheDownloadLooksWhereTheGameLands) {
    const std::string sub = "Vornhold 2 - A Gilded Ember/";
    const std::map<std::string, std::string> build = {{"vornhold2", "exe"}, {"data/pak0.dat", "pak"}};
    auto src = tmp.path() / "build-sub";
    Json files = Json::object();
    for (const auto& [path, content] : build) {
        write_text(src / (sub + path), content);
        files[path] = {{"sha256", hash::sha256_hex(content)}, {"size", content.size()}};
    }
    sh("cd " + quote(src) + " && tar -czf " + quote(tmp.path() / "sub.tar.gz") + " .");
    server.handle("/sub.tar.gz", [path = tmp.path() / "sub.tar.gz"](const HttpRequest&) {
        HttpResponse r;
        r.file = path;
        return r;
    });
    server.serve_text("/sub/manifest.json", Json{{"version", "1"}, {"files", files}}.dump());

    struct Case {
        std::string what;
        std::map<std::string, std::string> players;
        std::string in_the_way; // "" when the install goes on
    };
    const std::vector<Case> cases = {
        {"a file at the root, where the game does not land",
         {{"data/pak0.dat", "the player's"}, {sub + "game/profile.cfg", "settings of an earlier copy"}},
         ""},
        {"a file in the sub-folder, where the game lands",
         {{sub + "data/pak0.dat", "the player's"}},
         sub + "data/pak0.dat"},
    };
    auto chosen = tmp.path() / "Games";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(chosen);
        for (const auto& [path, content] : c.players)
            write_text(chosen / path, content);
        ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
        const auto downloads = server.request_count("/sub.tar.gz");
        auto r = call("download_and_install", {{"appName", "Vornhold 2"},
                                               {"profile", "beta"},
                                               {"zipUrls", {server.url("/sub.tar.gz")}},
                                               {"sigUrls", Json::array()},
                                               {"manifestUrl", server.url("/sub/manifest.json")}});
        for (const auto& [path, content] : c.players)
            EXPECT_EQ(read_text(chosen / path), content) << path;
        if (c.in_the_way.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(read_text(chosen / (sub + "vornhold2")), "exe");
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  "The folder `" + chosen.string() +
                      "` already holds files that the game would overwrite: `" + c.in_the_way +
                      "`. They are not the release's files, and the launcher cannot tell them for files "
                      "it put there, so nothing was downloaded and they were left untouched.\nMove them "
                      "elsewhere or choose another folder for the game.");
        EXPECT_EQ(server.request_count("/sub.tar.gz"), downloads);
    }
}

// The manifest gives every file's size: a release that does not fit on the install
// folder's disk is refused before the download, saying how much it needs and how
// much is free.
TEST_F(InstallChecksTest, AReleaseThatDoesNotFitIsRefusedBeforeTheDownload) {
    auto url = make_build("Vornhold2CE.tar.gz");
    ScratchMount disk(tmp.path() / "disk", 256 * 1024);
    ASSERT_TRUE(disk.ok()) << disk.error();
    auto game = disk.path() / "Game";
    stdfs::create_directories(game);
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", game.string()}}));
    const std::uint64_t big = 1 << 20;
    Json files = {{"vornhold2", {{"sha256", hash::sha256_hex("exe")}, {"size", 3}}},
                  {"data/pak0.dat", {{"sha256", hash::sha256_hex("pak")}, {"size", big}}}};
    server.serve_text("/big/manifest.json", Json{{"version", "1"}, {"files", files}}.dump());
    const auto free_before = disk.free_bytes();
    auto r = call("download_and_install", {{"appName", "Vornhold 2"},
                                           {"profile", "beta"},
                                           {"zipUrls", {url}},
                                           {"sigUrls", Json::array()},
                                           {"manifestUrl", server.url("/big/manifest.json")}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "There is not enough free space in `" + game.string() + "` for the game: it needs " +
                  text::byte_size_text(big + 3) + " and " + text::byte_size_text(free_before) +
                  " are free, so nothing was downloaded.\nFree some space or choose another folder "
                  "for the game.");
    EXPECT_EQ(server.request_count("/Vornhold2CE.tar.gz"), 0u);
    EXPECT_TRUE(stdfs::is_empty(game));
}

// A release manifest that cannot be fetched does not stop the install; the
// launcher's log says that the check before the download could not run.
TEST_F(InstallChecksTest, AnInstallWhoseManifestCannotBeFetchedSaysTheCheckDidNotRun) {
    auto url = make_build("Vornhold2CE.tar.gz");
    server.serve_text("/gone/manifest.json", "gone", 404);
    testing::internal::CaptureStderr();
    auto r = call("download_and_install", {{"appName", "Vornhold 2"},
                                           {"profile", "latest"},
                                           {"zipUrls", {url}},
                                           {"sigUrls", Json::array()},
                                           {"manifestUrl", server.url("/gone/manifest.json")}});
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(
        said.find("[download_and_install] Could not look for files in the game's way and for free space "
                  "before the download: Manifest download failed with HTTP 404. They are looked for while "
                  "unpacking.\n"),
        std::string::npos)
        << said;
    EXPECT_EQ(read_text(install_dir() / "data/pak0.dat"), "data v1");
}

// Without a manifest nothing is checked before the download: a disk that fills up on
// the way, under the temporary folder or under the game's, fails the install, and the
// archive it fetched does not stay in the temporary folder.
TEST_F(InstallChecksTest, AnInstallThatFillsADiskLeavesNoArchiveBehind) {
    auto src = tmp.path() / "build-big";
    write_text(src / "vornhold2", "#!/bin/sh\n");
    write_text(src / "data/big.dat", noise(512 * 1024));
    sh("cd " + quote(src) + " && tar -czf " + quote(tmp.path() / "big.tar.gz") + " .");
    server.handle("/big.tar.gz", [path = tmp.path() / "big.tar.gz"](const HttpRequest&) {
        HttpResponse r;
        r.file = path;
        return r;
    });
    for (bool temp_full : {true, false}) {
        SCOPED_TRACE(temp_full ? "the temporary folder's disk" : "the game folder's disk");
        ScratchMount disk(temp_full ? temp_dir() : tmp.path() / "disk", 256 * 1024);
        ASSERT_TRUE(disk.ok()) << disk.error();
        auto game = temp_full ? tmp.path() / "Game" : disk.path() / "Game";
        ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", game.string()}}));
        auto r = install(server.url("/big.tar.gz"), "beta");
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("No space left on device"), std::string::npos) << r.error();
        EXPECT_TRUE(stdfs::is_empty(temp_dir()));
    }
}

} // namespace
} // namespace vh::test
