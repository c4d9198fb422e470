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
#include "game/profile.hpp"
#include "install_fixture.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;

// A default install of the "latest" profile: the answer is null, both the executable and the
// library come out as 0755 although the archive stored them as 0644, and the temporary folder ends
// up empty.
TEST_F(InstallTest, FreshInstallDownloadsUnpacksAndMarksExecutables) {
    auto url = make_build("Vornhold2CE.tar.gz");
    auto r = install(url);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
    auto dir = install_dir();
    EXPECT_EQ(read_text(dir / "data/pak0.dat"), "data v1");
    EXPECT_EQ(mode_of(dir / "vornhold2"), 0755u);
    EXPECT_EQ(mode_of(dir / "lib/libgame.so"), 0755u);
    // The launcher keeps no "manifest.json" in the install folder after a plain archive install.
    EXPECT_FALSE(stdfs::exists(dir / "manifest.json"));
    EXPECT_TRUE(stdfs::is_empty(temp_dir())); // the archive is gone

    // Progress events must report some "downloading" steps followed by exactly one final
    // "installing" step; at least two states are needed for that shape.
    auto states = progress_states();
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states.back(), "installing");
    // The bound `i + 1 < size` checks every state except the last and cannot underflow, because
    // the assertion above guarantees two or more states.
    for (std::size_t i = 0; i + 1 < states.size(); ++i)
        EXPECT_EQ(states[i], "downloading");
    // The last progress event carries zeroed counters, so the installing step reports no byte
    // counts.
    EXPECT_EQ(events_named("progress_info").back().payload.dump(),
              R"({"state":"installing","total":0,"current":0})");

    EXPECT_EQ(*call("exists", {{"appName", "Vornhold 2"}, {"profile", "latest"}}), true);
    EXPECT_EQ(*call("get_install_path", {{"appName", "Vornhold 2"}, {"profile", "latest"}}), dir.string());
}

// The archive format is picked from the URL's ending alone: ".tgz" unpacks as tar, while the same
// tar bytes under "BUILD.TAR.GZ" go to the zip reader.
TEST_F(InstallTest, ArchiveTypeComesFromTheUrlsEndingCaseSensitively) {
    auto tgz = make_build("build.tgz");
    ASSERT_TRUE(install(tgz));
    EXPECT_TRUE(stdfs::exists(install_dir() / "vornhold2"));

    // Upper case ".TAR.GZ" is taken for a zip, so this tar archive fails to unpack
    // (and the failed install does not keep it).
    auto upper = make_build("BUILD.TAR.GZ");
    // The "beta" profile keeps this failing install apart from the working "latest" install above.
    auto r = install(upper, "beta");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Error while extracting zip.\n")) << r.error();
    // After the zip attempt fails, the test expects no "update.zip" left in the temporary folder.
    EXPECT_FALSE(stdfs::exists(temp_dir() / "update.zip"));
}

// A download that is no archive the launcher can read (another file, or one cut short
// or damaged on the way) fails in words the player can act on, the reader's own
// description after them; nothing lands in the folder.
TEST_F(InstallTest, AnArchiveThatCannotBeReadFailsInThePlayersWords) {
    // make_build is called here only for its archive file; its URL is not used, and the bytes are
    // read back so they can be truncated below.
    make_build("whole.tar.gz");
    const auto whole = read_text(tmp.path() / "whole.tar.gz");
    struct Case {
        std::string name, bytes, heading;
    };
    // Two cases are HTML pages served under each archive ending, and one is the first half of a
    // real gzip tar, so a short download also counts as unreadable.
    const std::vector<Case> cases = {
        {"page.tar.gz", "<html>Service Unavailable</html>", "Error while extracting tar.gz."},
        {"page.zip", "<html>Service Unavailable</html>", "Error while extracting zip."},
        {"cut.tar.gz", whole.substr(0, whole.size() / 2), "Error while extracting tar.gz."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.serve_text("/" + c.name, c.bytes);
        auto r = install(server.url("/" + c.name), "beta");
        ASSERT_FALSE(r);
        // Every failure must begin with its format heading and then the same advice line, each
        // ending in a newline.
        const std::string told =
            c.heading + "\nThe downloaded file is not a game archive the launcher can read (it may be "
                        "damaged). Try again.\n";
        EXPECT_TRUE(r.error().starts_with(told)) << r.error();
        // The std::min keeps substr from throwing std::out_of_range when the error is shorter than
        // the expected prefix; in that case the detail is empty and the next check fails.
        auto detail = r.error().substr(std::min(told.size(), r.error().size()));
        EXPECT_FALSE(detail.empty());
        // Whatever follows the advice must be the reader's own text, with no "Archive {" dump and
        // no "errno" wording.
        EXPECT_EQ(detail.find("Archive {"), std::string::npos) << detail;
        EXPECT_EQ(detail.find("errno"), std::string::npos) << detail;
        EXPECT_FALSE(stdfs::exists(install_dir("Vornhold 2 CE - Beta") / "vornhold2"));
    }
}

// A previous build that an older launcher left (no ledger, its "manifest.json"):
// the listed files whose bytes are still the ones listed go before the download,
// with the folders that this empties; a listed file of other bytes is not known
// for the game's and stays, as does everything unlisted.
TEST_F(InstallTest, PreviousBuildIsRemovedByItsManifest) {
    // This builds by hand what an older launcher left behind: a manifest and files but no ledger.
    // The listed sizes match their texts, 3 bytes for "old" and 10 for "as shipped".
    auto dir = install_dir();
    write_text(dir / "old/listed.dat", "old");
    // The real bytes differ from the hash listed in the manifest, so this file does not count as
    // the game's.
    write_text(dir / "kept/listed.dat", "edited by the player");
    write_text(dir / "unlisted.txt", "mine");
    Json files = {{"old/listed.dat", {{"sha256", hash::sha256_hex("old")}, {"size", 3}}},
                  {"kept/listed.dat", {{"sha256", hash::sha256_hex("as shipped")}, {"size", 10}}}};
    write_text(dir / "manifest.json", Json{{"version", "1"}, {"files", files}}.dump());
    // The 404 makes the download fail, so anything already gone when the install returns must have
    // been removed before the download.
    server.handle("/slow.tar.gz", [](const HttpRequest&) { return HttpResponse::text(404, "no"); });
    auto r = install(server.url("/slow.tar.gz"));
    ASSERT_FALSE(r);
    // The only file in "old" was removed, so the folder that emptied went with it.
    EXPECT_FALSE(stdfs::exists(dir / "old"));
    EXPECT_FALSE(stdfs::exists(dir / "manifest.json"));
    EXPECT_EQ(read_text(dir / "kept/listed.dat"), "edited by the player");
    EXPECT_EQ(read_text(dir / "unlisted.txt"), "mine");
}

// Each case points the "beta" profile at a folder that already holds the player's files, including
// names beside the build's own ("data/", "lib/") and one that only shares a prefix
// ("vornhold2.txt").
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
        // A folder that holds only the player's files does not count as an installed game.
        EXPECT_EQ(*call("exists", {{"appName", "Vornhold 2"}, {"profile", "beta"}}), false);
        auto r = install(url, "beta");
        ASSERT_TRUE(r) << r.error();
        for (const auto& [name, content] : c.held)
            EXPECT_EQ(read_text(chosen / name), content) << name;
        EXPECT_EQ(read_text(chosen / "data/pak0.dat"), "data v1");
        EXPECT_EQ(*call("exists", {{"appName", "Vornhold 2"}, {"profile", "beta"}}), true);
    }
}

// The install records what it unpacked: without any manifest, uninstalling removes
// exactly that and the folders it made, and an install over its own build works.
TEST_F(InstallTest, AnInstallIsUninstalledByItsLedgerWhenNoManifestIsReachable) {
    // The first build installs into a folder that already holds the player's files and an empty
    // folder, and then a "v2" build goes over it.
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

    // The manifest URL leads nowhere, so the uninstall can rely only on what the install recorded.
    auto r =
        call("uninstall",
             {{"appName", "Vornhold 2"}, {"profile", "beta"}, {"manifestUrl", server.url("/missing.json")}});
    ASSERT_TRUE(r) << r.error();
    // The expected answer is built from the folder and the three top-level names that belong to
    // the player and stay.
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

// Symbolic links an archive carries land as the game's, under their own names and
// nothing left beside them: an uninstall removes them, but not a link of the
// player's that took the place of one.
TEST_F(InstallTest, AnArchivesSymbolicLinksAreTheGamesUntilThePlayerPutsTheirOwn) {
    // The build carries two relative symbolic links, one pointing at another link, so installing
    // must copy the links themselves and not the files behind them.
    auto src = tmp.path() / "build-links";
    write_text(src / "vornhold2", "exe");
    write_text(src / "lib/libgame.so.1", "so");
    stdfs::create_symlink("libgame.so.1", src / "lib/libgame.so");
    stdfs::create_symlink("lib/libgame.so", src / "start");
    sh("cd " + quote(src) + " && tar -czf " + quote(tmp.path() / "links.tar.gz") + " .");
    server.handle("/links.tar.gz", [path = tmp.path() / "links.tar.gz"](const HttpRequest&) {
        HttpResponse r;
        r.file = path;
        return r;
    });
    const Json latest = {
        {"appName", "Vornhold 2"}, {"profile", "latest"}, {"manifestUrl", server.url("/missing.json")}};
    const auto dir = install_dir();
    // The listing is sorted and shows each link's target, so it compares the same way regardless
    // of directory order; it is empty once the folder is gone.
    auto listing = [&] {
        std::vector<std::string> out;
        if (!stdfs::exists(dir)) return out;
        for (const auto& e : stdfs::recursive_directory_iterator(dir))
            out.push_back(e.path().lexically_relative(dir).string() +
                          (e.is_symlink() ? " -> " + stdfs::read_symlink(e.path()).string() : ""));
        std::sort(out.begin(), out.end());
        return out;
    };
    for (bool players_own : {false, true}) {
        SCOPED_TRACE(players_own ? "the player's own link in place of one" : "as installed");
        auto r = install(server.url("/links.tar.gz"));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(listing(),
                  (std::vector<std::string>{"lib", "lib/libgame.so -> libgame.so.1", "lib/libgame.so.1",
                                            "start -> lib/libgame.so", "vornhold2"}));
        if (players_own) {
            // Making the link under a temporary name and renaming it over "start" swaps in a new
            // link of the player's in one step, with the same target as the game's.
            stdfs::create_symlink("lib/libgame.so", dir / "start.new");
            stdfs::rename(dir / "start.new", dir / "start");
        }
        ASSERT_TRUE(call("uninstall", latest));
        // Only the player's replacement link stays; it keeps the folder alive, which the next line
        // then clears.
        EXPECT_EQ(listing(), players_own ? std::vector<std::string>{"start -> lib/libgame.so"}
                                         : std::vector<std::string>{});
        // This leaves the next round an empty folder. In the first round "start" is already gone,
        // and std::filesystem::remove just returns false.
        stdfs::remove(dir / "start");
    }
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
    // This unpacks the release with the system tar, so no ledger records the files, and then adds
    // two files of the player's beside them.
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
    // The reinstall has to accept files already on disk whose bytes match the archive.
    auto again = install(url, "beta");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_text(chosen / "data/pak0.dat"), "data v1");
    ASSERT_TRUE(call("uninstall", beta));
    EXPECT_FALSE(stdfs::exists(chosen / "vornhold2"));

    // Updated, verified and uninstalled as it is.
    older_install();
    EXPECT_EQ(*call("exists", beta), true);
    // Every file matches the release manifest, so the patch answers with four empty lists.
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

// An install killed while it unpacks (kill -9 in a child process, once the
// executable and the first data files landed) is no installed game: the channel
// says it is not installed, the next start undoes what landed from the ledger
// (nothing of the player's touched), and the next command installs afresh.
TEST_F(InstallTest, AnInstallKilledWhileUnpackingIsNotInstalledAndIsUndone) {
    // There are 3000 data files of 4096 bytes each, enough that unpacking takes long enough to
    // kill the process partway through.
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

    // The profile is built directly at the beta location, so the child can call
    // download_and_install itself, without the command table.
    game::QvAppProfile profile(chosen, temp_dir(), data_dir() / "Vornhold 2/Launcher");
    const std::string url = server.url("/big.tar.gz");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child only exits with a code that the parent never reads; _exit skips the atexit
        // handlers and static destructors copied from the test process.
        auto r = profile.download_and_install(nullptr, {url}, {}, nullptr, std::nullopt);
        ::_exit(r ? 0 : 1);
    }
    // The parent polls every 200 µs until the eleventh data file appears, giving up after 60
    // seconds, and then kills the child.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stdfs::exists(chosen / "data/f10.dat") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(child, SIGKILL);
    // waitpid reaps the killed child, so no writes are still in flight when the folder is checked.
    int status = 0;
    ::waitpid(child, &status, 0);
    // If the deadline passed before unpacking began, nothing below would test a half-done install.
    ASSERT_TRUE(stdfs::exists(chosen / "vornhold2")) << "the install never began to unpack";

    EXPECT_EQ(*call("exists", beta), false);
    EXPECT_EQ(*call("detect_installed_version", beta), nullptr);
    // Running init again stands in for the next launch; this is the point where the unfinished
    // install must be undone.
    ASSERT_TRUE(app::init(state)); // the next start
    // "data" was created by the install, so it goes completely, while the player's "data-old" next
    // to it stays.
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
    // The install is followed by a patch that adds "data/extra.dat" and writes its own
    // "manifest.json".
    auto url = make_build("Vornhold2CE.tar.gz");
    ASSERT_TRUE(install(url));
    const std::string extra = "a file the first patch adds";
    Json files = {{"data/extra.dat", {{"sha256", hash::sha256_hex(extra)}, {"size", extra.size()}}}};
    server.serve_text("/rel/manifest.json", Json{{"version", "2"}, {"files", files}}.dump());
    server.serve_text("/rel/files/data/extra.dat", extra);
    ASSERT_TRUE(call("patch_update", {{"appName", "Vornhold 2"},
                                      {"profile", "latest"},
                                      {"manifestUrl", server.url("/rel/manifest.json")}}));
    // The manifest the launcher wrote is overwritten with text that does not parse as JSON.
    write_text(install_dir() / "manifest.json", "{damaged");
    auto again = install(url);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(stdfs::exists(install_dir() / "manifest.json"));
    EXPECT_FALSE(stdfs::exists(install_dir() / "data/extra.dat")); // the previous build's, recorded
    EXPECT_EQ(read_text(install_dir() / "data/pak0.dat"), "data v1");
}

TEST_F(InstallTest, APlayedChannelInstallsAgainIntoItsFolderAndKeepsWhatTheGameWrote) {
    // Uninstalling with this manifest removes the build's files, while the files the game wrote
    // after the install stay, and a new install lands in the same folder.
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
    // With no URLs to download, the install fails before any work is done.
    auto empty = call("download_and_install", {{"appName", "Vornhold 2"},
                                               {"profile", "latest"},
                                               {"zipUrls", Json::array()},
                                               {"sigUrls", Json::array()}});
    EXPECT_EQ(empty.error(), "Did not get any download URLs.");
    // The app name is matched case-sensitively, so the lower-case spelling is an unknown profile.
    auto app = call(
        "download_and_install",
        {{"appName", "vornhold 2"}, {"profile", "latest"}, {"zipUrls", {"x"}}, {"sigUrls", Json::array()}});
    EXPECT_EQ(app.error(), "Unknown app profile `vornhold 2`.");
    auto missing =
        call("download_and_install", {{"appName", "Vornhold 2"}, {"profile", "latest"}, {"zipUrls", {"x"}}});
    EXPECT_EQ(missing.error(), "invalid args `sigUrls` for command `download_and_install`: command "
                               "download_and_install missing required key sigUrls");
    // Profile names containing a path separator, and the names "." and "..", are rejected with the
    // same message.
    for (std::string bad : {"../escape", "a/b", ".", ".."}) {
        auto r = call(
            "download_and_install",
            {{"appName", "Vornhold 2"}, {"profile", bad}, {"zipUrls", {"x"}}, {"sigUrls", Json::array()}});
        EXPECT_EQ(r.error(), "Invalid profile `" + bad + "`.");
    }
}

// The 8 MiB body at 256 KiB per second takes about 32 seconds, so the cancel arrives during the
// download.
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

// A cancel sent while nothing runs must not carry over into the next command.
TEST_F(InstallTest, AnEarlierCancelDoesNotStopTheNextInstall) {
    ASSERT_TRUE(call("cancel_task"));
    auto r = install(make_build("Vornhold2CE.tar.gz"));
    ASSERT_TRUE(r) << r.error();
}

TEST_F(InstallTest, ExeInstallersAreExaminedAndRefused) {
    // The reported size of 33 is the length of this HTML text, and the header shows its first two
    // bytes.
    server.serve_text("/wb6/i686/latest/Vornhold2CEInstall.exe", "<!DOCTYPE html><html>error</html>");
    auto page = install(server.url("/wb6/i686/latest/Vornhold2CEInstall.exe"));
    EXPECT_EQ(page.error(),
              "Downloaded file is not a valid Windows executable (size: 33 bytes, header: 3C 21).\n"
              "The server may have returned an error page instead of the installer.\nURL: " +
                  server.url("/wb6/i686/latest/Vornhold2CEInstall.exe"));
    server.serve_text("/tool.exe", "MZ\x90");
    EXPECT_EQ(install(server.url("/tool.exe")).error(), "EXE installers are only supported on Windows.");
    // These bytes are the same as "/tool.exe"; only the file name differs, and it selects the NSIS
    // message.
    server.serve_text("/vornhold2ceinstall.exe", "MZ\x90");
    EXPECT_EQ(install(server.url("/vornhold2ceinstall.exe")).error(),
              "NSIS installers are only supported on Windows.");
    // A one-byte file is too small, and the message names where the download landed in the
    // temporary folder.
    server.serve_text("/one.exe", "M");
    EXPECT_EQ(install(server.url("/one.exe")).error(),
              "Downloaded installer is too small to be a valid executable (" +
                  (temp_dir() / "one.exe").string() + "). The file may not exist on the remote server.");
    // None of these refused installs reached the "installing" state.
    EXPECT_EQ(progress_states().size(), events_named("progress_info").size());
    for (auto& s : progress_states())
        EXPECT_EQ(s, "downloading");
}

// The executable sits one folder down and is stored as 0600, yet it still comes out 0755.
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
    // The install path reported for the profile is the sub-folder that holds the executable, not
    // the install root.
    EXPECT_EQ(*call("get_install_path", {{"appName", "Vornhold 2"}, {"profile", "latest"}}), game.string());
}

} // namespace
} // namespace vh::test
