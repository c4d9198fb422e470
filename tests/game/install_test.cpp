// Full installation through the command table, against a local HTTP server.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/hash.hpp"
#include "core/text.hpp"
#include "game/profile.hpp"
#include "game_fixture.hpp"
#include "support/scratch_mount.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;

class InstallTest : public GameFixture {
  protected:
    // A build archive: the game executable, a library, data in a sub-folder.
    std::string make_build(const std::string& name, const std::string& marker = "v1") {
        auto src = tmp.path() / ("build-" + name);
        write_text(src / "vornhold2", "#!/bin/sh\necho " + marker + "\n");
        write_text(src / "lib/libgame.so", "so");
        write_text(src / "data/pak0.dat", "data " + marker);
        ::chmod((src / "vornhold2").c_str(), 0644);
        ::chmod((src / "lib/libgame.so").c_str(), 0644);
        sh("cd " + quote(src) + " && tar -czf " + quote(tmp.path() / name) + " .");
        server.handle("/" + name, [path = tmp.path() / name](const HttpRequest&) {
            HttpResponse r;
            r.file = path;
            return r;
        });
        return server.url("/" + name);
    }

    // The manifest of make_build's release ("v1"); answers its URL.
    std::string serve_release_manifest() {
        Json files = Json::object();
        for (const auto& [path, content] :
             std::map<std::string, std::string>{{"vornhold2", "#!/bin/sh\necho v1\n"},
                                                {"lib/libgame.so", "so"},
                                                {"data/pak0.dat", "data v1"}})
            files[path] = {{"sha256", hash::sha256_hex(content)}, {"size", content.size()}};
        server.serve_text("/rel/manifest.json", Json{{"version", "1"}, {"files", files}}.dump());
        return server.url("/rel/manifest.json");
    }

    Result<Json> install(const std::string& url, const std::string& profile = "latest") {
        return call("download_and_install", {{"appName", "Vornhold 2"},
                                             {"profile", profile},
                                             {"zipUrls", {url}},
                                             {"sigUrls", Json::array()}});
    }
};

TEST_F(InstallTest, FreshInstallDownloadsUnpacksAndMarksExecutables) {
    auto url = make_build("Vornhold2CE.tar.gz");
    auto r = install(url);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
    auto dir = install_dir();
    EXPECT_EQ(read_text(dir / "data/pak0.dat"), "data v1");
    EXPECT_EQ(mode_of(dir / "vornhold2"), 0755u);
    EXPECT_EQ(mode_of(dir / "lib/libgame.so"), 0755u);
    EXPECT_FALSE(stdfs::exists(dir / "manifest.json"));
    EXPECT_TRUE(stdfs::is_empty(temp_dir())); // the archive is gone

    auto states = progress_states();
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states.back(), "installing");
    for (std::size_t i = 0; i + 1 < states.size(); ++i)
        EXPECT_EQ(states[i], "downloading");
    EXPECT_EQ(events_named("progress_info").back().payload.dump(),
              R"({"state":"installing","total":0,"current":0})");

    EXPECT_EQ(*call("exists", {{"appName", "Vornhold 2"}, {"profile", "latest"}}), true);
    EXPECT_EQ(*call("get_install_path", {{"appName", "Vornhold 2"}, {"profile", "latest"}}), dir.string());
}

TEST_F(InstallTest, ArchiveTypeComesFromTheUrlsEndingCaseSensitively) {
    auto tgz = make_build("build.tgz");
    ASSERT_TRUE(install(tgz));
    EXPECT_TRUE(stdfs::exists(install_dir() / "vornhold2"));

    // Upper case ".TAR.GZ" is taken for a zip, so this tar archive fails to unpack.
    auto upper = make_build("BUILD.TAR.GZ");
    auto r = install(upper, "beta");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Error while extracting zip.\n")) << r.error();
    EXPECT_TRUE(stdfs::exists(temp_dir() / "update.zip"));
}

// A previous build that an older launcher left (no ledger, its "manifest.json"):
// the listed files whose bytes are still the ones listed go before the download,
// with the folders that this empties; a listed file of other bytes is not known
// for the game's and stays, as does everything unlisted.
TEST_F(InstallTest, PreviousBuildIsRemovedByItsManifest) {
    auto dir = install_dir();
    write_text(dir / "old/listed.dat", "old");
    write_text(dir / "kept/listed.dat", "edited by the player");
    write_text(dir / "unlisted.txt", "mine");
    Json files = {{"old/listed.dat", {{"sha256", hash::sha256_hex("old")}, {"size", 3}}},
                  {"kept/listed.dat", {{"sha256", hash::sha256_hex("as shipped")}, {"size", 10}}}};
    write_text(dir / "manifest.json", Json{{"version", "1"}, {"files", files}}.dump());
    server.handle("/slow.tar.gz", [](const HttpRequest&) { return HttpResponse::text(404, "no"); });
    auto r = install(server.url("/slow.tar.gz"));
    ASSERT_FALSE(r);
    EXPECT_FALSE(stdfs::exists(dir / "old"));
    EXPECT_FALSE(stdfs::exists(dir / "manifest.json"));
    EXPECT_EQ(read_text(dir / "kept/listed.dat"), "edited by the player");
    EXPECT_EQ(read_text(dir / "unlisted.txt"), "mine");
}

TEST_F(InstallTest, FilesThatNoBuildPutThereSurviveAnInstall) {
    // A folder the player chose keeps what it held; the unpacked build joins it.
    struct Case {
        std::string folder;
        std::map<std::string, std::string> held;
    };
    const std::vector<Case> cases = {
        {"Documents", {{"thesis.odt", "years of work"}}},
        {"Games", {{"data/mine.dat", "beside the game's data"}, {"lib/readme", "r"}, {"vornhold2.txt", "t"}}},
    };
    auto url = make_build("Vornhold2CE.tar.gz");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto chosen = tmp.path() / c.folder;
        for (const auto& [name, content] : c.held)
            write_text(chosen / name, content);
        ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
        EXPECT_EQ(*call("exists", {{"appName", "Vornhold 2"}, {"profile", "beta"}}), false);
        auto r = install(url, "beta");
        ASSERT_TRUE(r) << r.error();
        for (const auto& [name, content] : c.held)
            EXPECT_EQ(read_text(chosen / name), content) << name;
        EXPECT_EQ(read_text(chosen / "data/pak0.dat"), "data v1");
        EXPECT_EQ(*call("exists", {{"appName", "Vornhold 2"}, {"profile", "beta"}}), true);
    }
}

// The game needs "manifest.json" in its folder: a file of that name that is not
// the game's manifest (nor one the launcher wrote) stops an install or a patch
// before anything is downloaded, and the text names it.
TEST_F(InstallTest, SomeoneElsesManifestStopsInstallAndPatchBeforeAnyDownload) {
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
TEST_F(InstallTest, PlayersFilesWhereTheBuildHasFilesStopTheInstall) {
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

// The install records what it unpacked: without any manifest, uninstalling removes
// exactly that and the folders it made, and an install over its own build works.
TEST_F(InstallTest, AnInstallIsUninstalledByItsLedgerWhenNoManifestIsReachable) {
    auto url = make_build("Vornhold2CE.tar.gz");
    auto chosen = tmp.path() / "Documents";
    write_text(chosen / "thesis.odt", "years of work");
    write_text(chosen / "data/mine.dat", "mine");
    stdfs::create_directories(chosen / "empty");
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
    ASSERT_TRUE(install(url, "beta"));
    auto again = install(make_build("v2.tar.gz", "v2"), "beta");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_text(chosen / "data/pak0.dat"), "data v2");

    auto r =
        call("uninstall",
             {{"appName", "Vornhold 2"}, {"profile", "beta"}, {"manifestUrl", server.url("/missing.json")}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), uninstall_answer(chosen, true, {"data", "empty", "thesis.odt"}).dump());
    EXPECT_EQ(read_text(chosen / "thesis.odt"), "years of work");
    EXPECT_EQ(read_text(chosen / "data/mine.dat"), "mine");
    EXPECT_TRUE(stdfs::is_directory(chosen / "empty"));
    EXPECT_FALSE(stdfs::exists(chosen / "vornhold2"));
    EXPECT_FALSE(stdfs::exists(chosen / "lib"));
    EXPECT_FALSE(stdfs::exists(chosen / "data/pak0.dat"));
    EXPECT_EQ(std::distance(stdfs::recursive_directory_iterator(chosen), {}), 4); // thesis, data, mine, empty
    EXPECT_FALSE(stdfs::exists(data_dir() / "Vornhold 2/Launcher/installs")); // the older record is no more
}

// An install that an older launcher made (no record of it anywhere, no
// "manifest.json") is the game's where its bytes are the release's: it installs
// again into the same folder, and it updates, verifies and uninstalls; the
// player's files beside it stay.
TEST_F(InstallTest, AnOlderLaunchersInstallIsInstalledAgainUpdatedVerifiedAndUninstalled) {
    auto url = make_build("Vornhold2CE.tar.gz");
    auto chosen = tmp.path() / "Games";
    auto manifest_url = serve_release_manifest();
    const Json beta = {{"appName", "Vornhold 2"}, {"profile", "beta"}, {"manifestUrl", manifest_url}};
    auto older_install = [&] {
        stdfs::remove_all(chosen);
        sh("mkdir -p " + quote(chosen) + " && tar -xzf " + quote(tmp.path() / "Vornhold2CE.tar.gz") + " -C " +
           quote(chosen));
        write_text(chosen / "data/mine.dat", "the player's");
        write_text(chosen / "notes.txt", "the player's too");
    };
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));

    // Installed again over it, the archive's files landing on their own bytes.
    older_install();
    auto again = install(url, "beta");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_text(chosen / "data/pak0.dat"), "data v1");
    ASSERT_TRUE(call("uninstall", beta));
    EXPECT_FALSE(stdfs::exists(chosen / "vornhold2"));

    // Updated, verified and uninstalled as it is.
    older_install();
    EXPECT_EQ(*call("exists", beta), true);
    auto patched = call("patch_update", beta);
    ASSERT_TRUE(patched) << patched.error();
    EXPECT_EQ(patched->dump(), R"({"repaired":[],"skipped":[],"kept":[],"changed":[]})");
    EXPECT_EQ(*call("verify_files", beta), false);
    auto removed = call("uninstall", beta);
    ASSERT_TRUE(removed) << removed.error();
    for (const std::string name : {"vornhold2", "lib", "data/pak0.dat"})
        EXPECT_FALSE(stdfs::exists(chosen / name)) << name;
    EXPECT_EQ(read_text(chosen / "data/mine.dat"), "the player's");
    EXPECT_EQ(read_text(chosen / "notes.txt"), "the player's too");
    EXPECT_EQ(*call("exists", beta), false);
}

// Told the release's manifest, the install finds the files in its way before it
// downloads anything, names them and says what to do; the release's own bytes and
// the launcher's own files are not in the way.
TEST_F(InstallTest, FilesInTheWayOfTheReleaseAreFoundBeforeTheDownload) {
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

// An install killed while it unpacks (kill -9 in a child process, once the
// executable and the first data files landed) is no installed game: the channel
// says it is not installed, the next start undoes what landed from the ledger
// (nothing of the player's touched), and the next command installs afresh.
TEST_F(InstallTest, AnInstallKilledWhileUnpackingIsNotInstalledAndIsUndone) {
    auto src = tmp.path() / "big";
    write_text(src / "vornhold2", "exe");
    for (int i = 0; i < 3000; ++i)
        write_text(src / "data" / ("f" + std::to_string(i) + ".dat"), std::string(4096, 'x'));
    sh("cd " + quote(src) + " && tar -czf " + quote(tmp.path() / "big.tar.gz") + " vornhold2 data");
    server.handle("/big.tar.gz", [path = tmp.path() / "big.tar.gz"](const HttpRequest&) {
        HttpResponse r;
        r.file = path;
        return r;
    });
    auto chosen = tmp.path() / "Documents";
    write_text(chosen / "thesis.odt", "years of work");
    write_text(chosen / "data-old/keep.txt", "mine");
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
    const Json beta = {{"appName", "Vornhold 2"}, {"profile", "beta"}};

    game::QvAppProfile profile(chosen, temp_dir(), data_dir() / "Vornhold 2/Launcher");
    const std::string url = server.url("/big.tar.gz");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto r = profile.download_and_install(nullptr, {url}, {}, nullptr, std::nullopt);
        ::_exit(r ? 0 : 1);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stdfs::exists(chosen / "data/f10.dat") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(stdfs::exists(chosen / "vornhold2")) << "the install never began to unpack";

    EXPECT_EQ(*call("exists", beta), false);
    EXPECT_EQ(*call("detect_installed_version", beta), nullptr);
    ASSERT_TRUE(app::init(state)); // the next start
    EXPECT_FALSE(stdfs::exists(chosen / "data"));
    EXPECT_FALSE(stdfs::exists(chosen / "vornhold2"));
    EXPECT_EQ(read_text(chosen / "thesis.odt"), "years of work");
    EXPECT_EQ(read_text(chosen / "data-old/keep.txt"), "mine");
    EXPECT_EQ(*call("exists", beta), false);

    auto again = install(url, "beta");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*call("exists", beta), true);
}

// A "manifest.json" that the launcher itself wrote (a patch did) stays the game's
// even when it no longer parses: it does not stop the next install, which replaces it.
TEST_F(InstallTest, TheLaunchersOwnDamagedManifestDoesNotStopAnInstall) {
    auto url = make_build("Vornhold2CE.tar.gz");
    ASSERT_TRUE(install(url));
    const std::string extra = "a file the first patch adds";
    Json files = {{"data/extra.dat", {{"sha256", hash::sha256_hex(extra)}, {"size", extra.size()}}}};
    server.serve_text("/rel/manifest.json", Json{{"version", "2"}, {"files", files}}.dump());
    server.serve_text("/rel/files/data/extra.dat", extra);
    ASSERT_TRUE(call("patch_update", {{"appName", "Vornhold 2"},
                                      {"profile", "latest"},
                                      {"manifestUrl", server.url("/rel/manifest.json")}}));
    write_text(install_dir() / "manifest.json", "{damaged");
    auto again = install(url);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(stdfs::exists(install_dir() / "manifest.json"));
    EXPECT_FALSE(stdfs::exists(install_dir() / "data/extra.dat")); // the previous build's, recorded
    EXPECT_EQ(read_text(install_dir() / "data/pak0.dat"), "data v1");
}

// A "manifest.json" that is no regular file (a named pipe would block its reader)
// is never read: the install and the patch say what it is and what to do, and
// nothing is downloaded.
TEST_F(InstallTest, AManifestThatIsNoRegularFileIsRefusedUnread) {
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
TEST_F(InstallTest, EveryFileInTheWayIsNamedInOneAnswer) {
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
TEST_F(InstallTest, TheCheckBeforeTheDownloadLooksWhereTheGameLands) {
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
TEST_F(InstallTest, AReleaseThatDoesNotFitIsRefusedBeforeTheDownload) {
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
TEST_F(InstallTest, AnInstallWhoseManifestCannotBeFetchedSaysTheCheckDidNotRun) {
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

TEST_F(InstallTest, APlayedChannelInstallsAgainIntoItsFolderAndKeepsWhatTheGameWrote) {
    auto url = make_build("Vornhold2CE.tar.gz");
    ASSERT_TRUE(install(url));
    auto dir = install_dir();
    Json files = Json::object();
    for (std::string name : {"vornhold2", "lib/libgame.so", "data/pak0.dat"})
        files[name] = {{"sha256", "00"}, {"size", 1}};
    server.serve_text("/manifest.json", Json{{"version", "1"}, {"files", files}}.dump());
    write_text(dir / "game/autoexec.cfg", "set upd_checkForUpdates false\n");
    const std::map<std::string, std::string> written = {{"game/profile.cfg", "name \"Ann\""},
                                                        {"screenshots/shot0001.tga", "pixels"}};
    for (const auto& [name, content] : written)
        write_text(dir / name, content);

    const Json game = {
        {"appName", "Vornhold 2"}, {"profile", "latest"}, {"manifestUrl", server.url("/manifest.json")}};
    ASSERT_TRUE(call("uninstall", game));
    EXPECT_FALSE(stdfs::exists(dir / "vornhold2"));
    EXPECT_EQ(*call("exists", {{"appName", "Vornhold 2"}, {"profile", "latest"}}), false);

    auto again = install(url);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_text(dir / "data/pak0.dat"), "data v1");
    for (const auto& [name, content] : written)
        EXPECT_EQ(read_text(dir / name), content) << name;
}

TEST_F(InstallTest, ArgumentAndInputErrors) {
    auto empty = call("download_and_install", {{"appName", "Vornhold 2"},
                                               {"profile", "latest"},
                                               {"zipUrls", Json::array()},
                                               {"sigUrls", Json::array()}});
    EXPECT_EQ(empty.error(), "Did not get any download URLs.");
    auto app = call(
        "download_and_install",
        {{"appName", "vornhold 2"}, {"profile", "latest"}, {"zipUrls", {"x"}}, {"sigUrls", Json::array()}});
    EXPECT_EQ(app.error(), "Unknown app profile `vornhold 2`.");
    auto missing =
        call("download_and_install", {{"appName", "Vornhold 2"}, {"profile", "latest"}, {"zipUrls", {"x"}}});
    EXPECT_EQ(missing.error(), "invalid args `sigUrls` for command `download_and_install`: command "
                               "download_and_install missing required key sigUrls");
    for (std::string bad : {"../escape", "a/b", ".", ".."}) {
        auto r = call(
            "download_and_install",
            {{"appName", "Vornhold 2"}, {"profile", bad}, {"zipUrls", {"x"}}, {"sigUrls", Json::array()}});
        EXPECT_EQ(r.error(), "Invalid profile `" + bad + "`.");
    }
}

TEST_F(InstallTest, CancelDuringTheDownloadLeavesNoArchive) {
    server.handle("/big.tar.gz", [](const HttpRequest&) {
        HttpResponse r;
        r.body = std::string(8 << 20, 'z');
        r.bytes_per_second = 256 * 1024;
        return r;
    });
    auto pending = start_command(table, host, state, "download_and_install",
                                 {{"appName", "Vornhold 2"},
                                  {"profile", "latest"},
                                  {"zipUrls", {server.url("/big.tar.gz")}},
                                  {"sigUrls", Json::array()}});
    ASSERT_TRUE(host.wait_for_event("progress_info", 10000));
    ASSERT_TRUE(call("cancel_task"));
    auto r = pending->wait(host);
    EXPECT_EQ(r.error(), "CANCELLED");
    EXPECT_TRUE(stdfs::is_empty(temp_dir()));
}

TEST_F(InstallTest, AnEarlierCancelDoesNotStopTheNextInstall) {
    ASSERT_TRUE(call("cancel_task"));
    auto r = install(make_build("Vornhold2CE.tar.gz"));
    ASSERT_TRUE(r) << r.error();
}

TEST_F(InstallTest, ExeInstallersAreExaminedAndRefused) {
    server.serve_text("/wb6/i686/latest/Vornhold2CEInstall.exe", "<!DOCTYPE html><html>error</html>");
    auto page = install(server.url("/wb6/i686/latest/Vornhold2CEInstall.exe"));
    EXPECT_EQ(page.error(),
              "Downloaded file is not a valid Windows executable (size: 33 bytes, header: 3C 21).\n"
              "The server may have returned an error page instead of the installer.\nURL: " +
                  server.url("/wb6/i686/latest/Vornhold2CEInstall.exe"));
    server.serve_text("/tool.exe", "MZ\x90");
    EXPECT_EQ(install(server.url("/tool.exe")).error(), "EXE installers are only supported on Windows.");
    server.serve_text("/vornhold2ceinstall.exe", "MZ\x90");
    EXPECT_EQ(install(server.url("/vornhold2ceinstall.exe")).error(),
              "NSIS installers are only supported on Windows.");
    server.serve_text("/one.exe", "M");
    EXPECT_EQ(install(server.url("/one.exe")).error(),
              "Downloaded installer is too small to be a valid executable (" +
                  (temp_dir() / "one.exe").string() + "). The file may not exist on the remote server.");
    EXPECT_EQ(progress_states().size(), events_named("progress_info").size());
    for (auto& s : progress_states())
        EXPECT_EQ(s, "downloading");
}

TEST_F(InstallTest, ExecutableInTheSubFolderGetsItsBits) {
    auto src = tmp.path() / "sub-build";
    write_text(src / "Vornhold 2 - A Gilded Ember/vornhold2.x86_64", "bin");
    ::chmod((src / "Vornhold 2 - A Gilded Ember/vornhold2.x86_64").c_str(), 0600);
    sh("cd " + quote(src) + " && tar -czf " + quote(tmp.path() / "sub.tar.gz") + " .");
    server.handle("/sub.tar.gz", [p = tmp.path() / "sub.tar.gz"](const HttpRequest&) {
        HttpResponse r;
        r.file = p;
        return r;
    });
    ASSERT_TRUE(install(server.url("/sub.tar.gz")));
    auto game = install_dir() / "Vornhold 2 - A Gilded Ember";
    EXPECT_EQ(mode_of(game / "vornhold2.x86_64"), 0755u);
    EXPECT_EQ(*call("get_install_path", {{"appName", "Vornhold 2"}, {"profile", "latest"}}), game.string());
}

} // namespace
} // namespace vh::test
