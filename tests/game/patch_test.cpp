// Manifest-driven patching against a local HTTP server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <set>
#include <thread>

#include "core/hash.hpp"
#include "game/manifest.hpp"
#include "game/profile.hpp"
#include "game_fixture.hpp"
#include "support/scratch_mount.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;

// URL path at which the fixture's server serves the release manifest; each listed file is fetched
// at files_prefix followed by its path.
const std::string manifest_path = "/lr1/x86_64/latest/manifest.json";
const std::string files_prefix = "/lr1/x86_64/latest/files/";

// `files` collects manifest entries across publish calls, and serve_manifest must run after the
// last publish so the server sends the current list before patch() fetches it.
class PatchTest : public GameFixture {
  protected:
    // The profile "latest" resolves to this folder, which every patch below reads and writes.
    stdfs::path game = install_dir();
    // Keyed by the file's path as the manifest lists it, backslashes included; each value holds
    // the listed digest and size.
    Json files = Json::object();

    void SetUp() override {
        GameFixture::SetUp();
        stdfs::create_directories(game); // what the patches below bring is the launcher's
    }
    // Lists a file in the manifest and serves `served` (by default the same bytes) for it.
    void publish(const std::string& path, const std::string& content,
                 std::optional<std::string> served = {}) {
        // Digest and size always describe `content`, never `served`, so a different served body
        // fails the check: "e/liar.txt" lists "promised", is served "delivered", and the patch
        // skips it.
        files[path] = {{"sha256", hash::sha256_hex(content)}, {"size", content.size()}};
        // Only the URL turns backslashes into slashes; the manifest key and the name on disk keep
        // them, so "game\\res.qvz" is one file named with a backslash yet is served at
        // game/res.qvz.
        std::string url_path = path;
        for (auto& c : url_path) {
            if (c == '\\') c = '/';
        }
        server.serve_text(files_prefix + url_path, served.value_or(content));
    }
    // Folder manifests are compared byte for byte with this text, so the version and the two-space
    // indent must stay as they are.
    std::string manifest_text() const { return Json{{"version", "1.0.0.1"}, {"files", files}}.dump(2); }
    void serve_manifest() { server.serve_text(manifest_path, manifest_text()); }
    // Goes through the command table with the "latest" profile; the "beta" profile has no install,
    // as NotInstalledAndBadUrl shows.
    Result<Json> patch() {
        return call(
            "patch_update",
            {{"appName", "Vornhold 2"}, {"profile", "latest"}, {"manifestUrl", server.url(manifest_path)}});
    }
};

TEST_F(PatchTest, MatchingTreeNeedsNothing) {
    publish("vornhold2", "exe");
    write_text(game / "vornhold2", "exe");
    publish("data/a.dat", "aaa");
    write_text(game / "data/a.dat", "aaa");
    serve_manifest();
    auto r = patch();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), R"({"repaired":[],"skipped":[],"kept":[],"changed":[]})");
    // One event before the manifest is known (total 0) and one after (total 2, the count of listed
    // files); nothing to download adds no "downloading" event.
    auto events = events_named("progress_info");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload.dump(), R"({"state":"checking","total":0,"current":0})");
    EXPECT_EQ(events[1].payload.dump(), R"({"state":"checking","total":2,"current":0})");
    // Every file already matched and nothing was written, and the test expects the folder to get
    // no manifest.json from such a run.
    EXPECT_FALSE(stdfs::exists(game / "manifest.json"));

    // An empty file list is also nothing to do.
    files = Json::object();
    serve_manifest();
    EXPECT_EQ(patch()->dump(), R"({"repaired":[],"skipped":[],"kept":[],"changed":[]})");
}

TEST_F(PatchTest, DamagedTreeIsRepairedOverOneConnection) {
    // An earlier patch put these files there: they are the launcher's to replace.
    publish("vornhold2", "exe");
    publish("b/changed.bin", "old content");
    publish("e/liar.txt", "local");
    serve_manifest();
    // This first patch writes the three files itself, so the second run may replace them as the
    // launcher's own.
    ASSERT_TRUE(patch());
    // Taken after the first run so that only the second run's connections are counted at the end.
    const auto connections = server.connection_count();
    const auto events_before = events_named("progress_info").size();

    publish("a/missing.txt", std::string(1000, 'm'));
    publish("b/changed.bin", "new content");
    publish("c/same.txt", "same");
    write_text(game / "c/same.txt", "same");
    publish("game\\res.qvz", "backslash");
    publish("d/gone.txt", "never served");
    // Published, then answered with 404: a missing file is skipped and the run goes on, unlike the
    // 500 in ServerErrorEndsTheRun, which ends it.
    server.serve_text(files_prefix + "d/gone.txt", "no", 404);
    publish("e/liar.txt", "promised", std::string("delivered"));
    serve_manifest();

    auto r = patch();
    ASSERT_TRUE(r) << r.error();
    // "c/same.txt" is absent from the answer because its bytes already match; both skipped files
    // stay listed until a run delivers them.
    EXPECT_EQ(r->dump(), R"({"repaired":["a/missing.txt","b/changed.bin","game\\res.qvz"],)"
                         R"("skipped":["d/gone.txt","e/liar.txt"],"kept":[],"changed":[]})");
    EXPECT_EQ(read_text(game / "a/missing.txt"), std::string(1000, 'm'));
    EXPECT_EQ(read_text(game / "b/changed.bin"), "new content");
    EXPECT_EQ(read_text(game / "game\\res.qvz"), "backslash"); // one file name holding a backslash
    EXPECT_FALSE(stdfs::exists(game / "d/gone.txt"));
    // The mismatching download is discarded, so the bytes from the first patch remain.
    EXPECT_EQ(read_text(game / "e/liar.txt"), "local");
    // Not the new release yet: the folder's manifest still tells the build that is there.
    const auto first_manifest = read_text(game / "manifest.json");
    EXPECT_NE(first_manifest, manifest_text());
    EXPECT_EQ(mode_of(game / "vornhold2"), 0755u); // the file it was given: "exe"
    // No download is left behind in the temporary folder, whether it was kept or discarded.
    EXPECT_TRUE(stdfs::is_empty(temp_dir()));
    // The whole second run, manifest and all files, opens a single new connection.
    EXPECT_EQ(server.connection_count(), connections + 1);
    // The replaced file is gone, not kept aside.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(game / "b"), {}), 1);

    auto events = events_named("progress_info");
    // Drops the events of the first patch so the indices below count from the second run.
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(events_before));
    // Bytes to download: a/missing.txt 1000, b/changed.bin "new content" 11, "game\\res.qvz" 9,
    // d/gone.txt "never served" 12, e/liar.txt "promised" 8, which is 1040. c/same.txt matches and
    // is left out.
    std::uint64_t total = 1000 + 11 + 9 + 12 + 8;
    // Seven listed files: vornhold2, a, b, c, game\\res.qvz, d and e.
    EXPECT_EQ(events[1].payload.dump(), R"({"state":"checking","total":7,"current":0})");
    std::uint64_t last = 0;
    // Every later event reports downloading against the same total, with current never going
    // backwards and never passing the total.
    for (std::size_t i = 2; i < events.size(); ++i) {
        EXPECT_EQ(events[i].payload["state"], "downloading");
        EXPECT_EQ(events[i].payload["total"], total);
        auto current = events[i].payload["current"].get<std::uint64_t>();
        EXPECT_GE(current, last);
        EXPECT_LE(current, total);
        last = current;
    }

    // Skipped files are tried again; the rest is in place.
    auto again = patch();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->dump(),
              R"({"repaired":[],"skipped":["d/gone.txt","e/liar.txt"],"kept":[],"changed":[]})");
    // With skipped files still outstanding, the folder's manifest stays the one written by the
    // first run.
    EXPECT_EQ(read_text(game / "manifest.json"), first_manifest);
    // Once the server delivers them, the update is complete and its manifest is the folder's.
    server.serve_text(files_prefix + "d/gone.txt", "never served");
    server.serve_text(files_prefix + "e/liar.txt", "promised");
    auto complete = patch();
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->dump(),
              R"({"repaired":["d/gone.txt","e/liar.txt"],"skipped":[],"kept":[],"changed":[]})");
    EXPECT_EQ(read_text(game / "manifest.json"), manifest_text());
}

// A file at a path the release lists that the launcher did not put there is the
// player's, whatever the release says: the patch leaves it, says so (it is among
// the skipped files), never downloads over it and never takes it for its own, so
// neither an uninstall with the server's manifest nor one without removes it. One
// that was there before the launcher kept a record of the folder is told as such
// (an older launcher may have put it there); one put there since, as not placed.
TEST_F(PatchTest, AFileTheLauncherDidNotPutThereIsKeptAndNeverTakenForItsOwn) {
    struct Case {
        std::string what;
        std::optional<std::string> served; // what the server sends instead of the listed bytes
        bool before_the_game;              // there before the launcher first came to the folder
    };
    const std::vector<Case> cases = {
        {"the release has its own file of that name", std::nullopt, true},
        {"the server sends other bytes than it lists", std::string("not what the manifest lists"), true},
        {"put there after the game", std::nullopt, false},
    };
    const Json args = {
        {"appName", "Vornhold 2"}, {"profile", "latest"}, {"manifestUrl", server.url(manifest_path)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is rebuilt for each case so the file's place in time, before or after the
        // launcher's first run, is the only difference between cases.
        stdfs::remove_all(game);
        if (c.before_the_game) write_text(game / "data/mine.dat", "the player's, there before the game");
        stdfs::create_directories(game);
        files = Json::object();
        publish("vornhold2", "exe");
        serve_manifest();
        ASSERT_TRUE(patch()); // the game, put there by the launcher
        if (!c.before_the_game) write_text(game / "data/mine.dat", "the player's, there before the game");
        // In the second case the server's bytes differ from the listed digest, yet the answer is
        // the same: the file on disk is kept and no download is tried over it.
        publish("data/mine.dat", "the release's own file", c.served);
        serve_manifest();
        auto r = patch();
        ASSERT_TRUE(r) << r.error();
        // "older" when the file predates the launcher's first patch of the folder, "notPlaced"
        // when it appeared afterwards.
        EXPECT_EQ(r->dump(),
                  std::string(R"({"repaired":[],"skipped":[],"kept":[{"path":"data/mine.dat","reason":")") +
                      (c.before_the_game ? "older" : "notPlaced") + R"("}],"changed":[]})");
        EXPECT_EQ(read_text(game / "data/mine.dat"), "the player's, there before the game");

        // Port 1 refuses connections, so the first uninstall runs without the server's manifest
        // and the second runs with it; neither removes the player's file.
        for (const std::string& manifest :
             {std::string("http://127.0.0.1:1/m.json"), server.url(manifest_path)}) {
            auto uninstall = args;
            uninstall["manifestUrl"] = manifest;
            ASSERT_TRUE(call("uninstall", uninstall));
            EXPECT_EQ(read_text(game / "data/mine.dat"), "the player's, there before the game") << manifest;
        }
        // The launcher's own executable is removed by the uninstalls.
        EXPECT_FALSE(stdfs::exists(game / "vornhold2"));
    }
}

// The player may put a file at the name while the release's file downloads: on a
// free name, or in place of the launcher's own earlier file. Theirs stays.
TEST_F(PatchTest, AFileThePlayerPutsThereDuringTheDownloadIsKept) {
    struct Case {
        std::string what;
        bool launchers_file_first;
    };
    const std::vector<Case> cases = {
        {"the name was free", false},
        {"the name held the launcher's file", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(game);
        stdfs::create_directories(game);
        files = Json::object();
        publish("vornhold2", "exe");
        // In the second case the launcher's earlier release owns data/ui.dat, so a different file
        // appearing there reads as "changed", not "notPlaced".
        if (c.launchers_file_first) publish("data/ui.dat", "the earlier release's");
        serve_manifest();
        ASSERT_TRUE(patch());
        publish("data/ui.dat", "the new release's");
        const auto target = game / "data/ui.dat";
        // The handler runs while the download is in flight: it deletes the name and writes a new
        // file, giving it a new inode so it is not the launcher's file edited in place.
        server.handle(files_prefix + "data/ui.dat", [target](const HttpRequest&) {
            stdfs::remove(target); // a new file, not the launcher's changed in place
            write_text(target, "the player's");
            HttpResponse r;
            r.body = "the new release's";
            return r;
        });
        serve_manifest();
        auto r = patch();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)["repaired"], Json::array());
        EXPECT_EQ((*r)["skipped"], Json::array());
        EXPECT_EQ((*r)["kept"],
                  Json::array({{{"path", "data/ui.dat"},
                                {"reason", c.launchers_file_first ? "changed" : "notPlaced"}}}));
        EXPECT_EQ(read_text(target), "the player's");
        // The download that lost the name is discarded rather than kept aside.
        EXPECT_TRUE(stdfs::is_empty(temp_dir()));
    }
}

// The player's files named like the temporaries of the game's manifest are theirs:
// writing the manifest neither removes nor replaces them.
TEST_F(PatchTest, FilesNamedLikeTheManifestsTemporariesAreThePlayers) {
    // The names look like the temporaries used to write manifest.json, but they belong to the
    // player.
    const std::vector<std::string> names = {"manifest.json.tmp-12", "manifest.json.tmp-1",
                                            ".manifest.json.part-0123456789ab"};
    for (const auto& name : names)
        write_text(game / name, "the player's " + name);
    publish("data/a.dat", "a");
    serve_manifest();
    auto r = patch();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_text(game / "manifest.json"), manifest_text());
    for (const auto& name : names)
        EXPECT_EQ(read_text(game / name), "the player's " + name);
}

TEST_F(PatchTest, EveryFileNameIsFetchedThroughItsEncodedUrl) {
    // Each pair is the name on disk and the percent-encoded target the server must see; non-ASCII
    // bytes each become %XX, and the backslash becomes a slash.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"data/Read Me.txt", "data/Read%20Me.txt"},
        {"hash#tag.txt", "hash%23tag.txt"},
        {"what?.txt", "what%3F.txt"},
        {"100%.txt", "100%25.txt"},
        {"a+b.txt", "a%2Bb.txt"},
        {"x&y;z.txt", "x%26y%3Bz.txt"},
        {"\xC3\xBC"
         "ber/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt",
         "%C3%BCber/%D1%84%D0%B0%D0%B9%D0%BB.txt"},
        {"maps\\Big Map.map", "maps/Big%20Map.map"},
    };
    for (const auto& [name, encoded] : names)
        publish(name, "content of " + name);
    serve_manifest();

    auto r = patch();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["skipped"], Json::array());
    EXPECT_EQ((*r)["repaired"].size(), names.size());
    std::set<std::string> targets;
    // Every target the server received, so each file's encoded URL can be checked below.
    for (const auto& req : server.requests())
        targets.insert(req.target);
    for (const auto& [name, encoded] : names) {
        EXPECT_EQ(read_text(game / name), "content of " + name) << name;
        EXPECT_TRUE(targets.contains(files_prefix + encoded)) << encoded;
    }

    // Verification finds the missing ones and the repair fetches them again.
    const Json args = {
        {"appName", "Vornhold 2"}, {"profile", "latest"}, {"manifestUrl", server.url(manifest_path)}};
    // Deleting two fetched files makes verify_files answer true (something to repair), and after
    // the repair it answers false.
    stdfs::remove(game / "data/Read Me.txt");
    stdfs::remove(game / "hash#tag.txt");
    EXPECT_EQ(*call("verify_files", args), true);
    auto repaired = patch();
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ((*repaired)["repaired"].size(), 2u);
    EXPECT_EQ(read_text(game / "data/Read Me.txt"), "content of data/Read Me.txt");
    EXPECT_EQ(*call("verify_files", args), false);
}

// An HTTP 500 for a file ends the whole run with this text, and no manifest is written.
TEST_F(PatchTest, ServerErrorEndsTheRun) {
    publish("a.txt", "a");
    server.serve_text(files_prefix + "a.txt", "boom", 500);
    serve_manifest();
    EXPECT_EQ(patch().error(),
              "Download failed with HTTP 500 for `" + server.url(files_prefix + "a.txt") + "`.");
    EXPECT_FALSE(stdfs::exists(game / "manifest.json"));
}

// The listed digest is compared as written, so an upper-case hex digest of the right bytes never
// matches: the file is skipped and never written.
TEST_F(PatchTest, UpperCaseDigestNeverMatches) {
    files["x.txt"] = {{"sha256", text_upper(hash::sha256_hex("x"))}, {"size", 1}};
    server.serve_text(files_prefix + "x.txt", "x");
    serve_manifest();
    EXPECT_EQ(patch()->dump(), R"({"repaired":[],"skipped":["x.txt"],"kept":[],"changed":[]})");
    EXPECT_FALSE(stdfs::exists(game / "x.txt"));
}

TEST_F(PatchTest, ManifestProblemsAnswerTheirTexts) {
    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    // An empty error means the body must parse. The third body uses the compact form, a version
    // followed by path entries written as [digest, size], which the unsafe-path cases also use.
    const std::vector<Case> cases = {
        {"{\"version\":\"1\"}", 200,
         "Failed to parse manifest JSON.\nmissing field `files` at line 1 column 15"},
        {"{\"version\":\"1\",\n\"files\":{},\"files\":{}}", 200,
         "Failed to parse manifest JSON.\nduplicate field `files` at line 2 column 22"},
        {"[\"1\",{\"a.txt\":[\"" + hash::sha256_hex("a") + "\",1]}]", 200, ""},
        {"{\"version\":\"1\",\"files\":{\"../escape.txt\":{\"sha256\":\"00\",\"size\":1}}}", 200,
         "Failed to parse manifest JSON.\nunsafe file path `../escape.txt` at line 1 column 64"},
        {"{\"version\":\"1\",\"files\":{\"/etc/passwd\":[\"00\",1]}}", 200,
         "Failed to parse manifest JSON.\nunsafe file path `/etc/passwd` at line 1 column 46"},
        {"{\"version\":\"1\",\"files\":{\"a//b\":[\"00\",1]}}", 200,
         "Failed to parse manifest JSON.\nunsafe file path `a//b` at line 1 column 39"},
        {"{\"version\":\"1\",\"files\":{\"..\\\\x\":[\"00\",1]}}", 200,
         "Failed to parse manifest JSON.\nunsafe file path `..\\x` at line 1 column 40"},
        {"not found", 404, "Manifest download failed with HTTP 404 for `" + server.url(manifest_path) + "`."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.serve_text(manifest_path, c.body, c.status);
        // Serves the one file the compact manifest lists, so that case can complete.
        server.serve_text(files_prefix + "a.txt", "a");
        auto r = patch();
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // Nothing listens on port 1, so fetching the manifest fails before any parsing.
    auto refused = call("patch_update", {{"appName", "Vornhold 2"},
                                         {"profile", "latest"},
                                         {"manifestUrl", "http://127.0.0.1:1/manifest.json"}});
    EXPECT_TRUE(
        refused.error().starts_with("Failed to fetch manifest from `http://127.0.0.1:1/manifest.json`.\n"));
}

TEST_F(PatchTest, NotInstalledAndBadUrl) {
    auto beta = call("patch_update", {{"appName", "Vornhold 2"}, {"profile", "beta"}, {"manifestUrl", "x"}});
    EXPECT_EQ(beta.error(), "Game is not installed. Use a full install instead.");
}

TEST_F(PatchTest, CancelKeepsRepairedFilesAndRemovesThePartOne) {
    publish("a/first.txt", "first");
    // 8 MiB sent at 256 KiB/s takes about 32 seconds, so the cancel arrives in the middle of this
    // download.
    std::string big(8 << 20, 'b');
    publish("b/big.bin", big);
    server.handle(files_prefix + "b/big.bin", [big](const HttpRequest&) {
        HttpResponse r;
        r.body = big;
        r.bytes_per_second = 256 * 1024;
        return r;
    });
    serve_manifest();
    auto pending = start_command(
        table, host, state, "patch_update",
        {{"appName", "Vornhold 2"}, {"profile", "latest"}, {"manifestUrl", server.url(manifest_path)}});
    // Waits at most 1000 × 10 ms, about 10 seconds, for the small file to land before cancelling.
    for (int i = 0; i < 1000 && !stdfs::exists(game / "a/first.txt"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(call("cancel_task"));
    auto r = pending->wait(host);
    EXPECT_EQ(r.error(), "CANCELLED");
    EXPECT_EQ(read_text(game / "a/first.txt"), "first");
    // The cancelled partial download is removed, and without a complete run no manifest is
    // written.
    EXPECT_FALSE(stdfs::exists(game / "b/big.bin"));
    EXPECT_FALSE(stdfs::exists(game / "manifest.json"));
    EXPECT_TRUE(stdfs::is_empty(temp_dir()));
}

TEST_F(PatchTest, LinkedFoldersAndSpecialFilesAreNotFollowed) {
    auto outside = tmp.path() / "outside";
    write_text(outside / "canary.txt", "canary");
    stdfs::create_directory_symlink(outside, game / "linked");
    publish("linked/canary.txt", "pwned");
    serve_manifest();
    auto r = patch();
    // The whole patch fails rather than writing through the linked folder, and the file outside
    // stays unchanged.
    EXPECT_EQ(r.error(), "Refusing to write `linked/canary.txt` through a symbolic link.");
    EXPECT_EQ(read_text(outside / "canary.txt"), "canary");

    // A FIFO where a file belongs is the player's: never read, never replaced.
    stdfs::remove(game / "linked");
    files = Json::object();
    publish("pipe", "data");
    ASSERT_EQ(::mkfifo((game / "pipe").c_str(), 0600), 0);
    serve_manifest();
    auto fifo = patch();
    ASSERT_TRUE(fifo) << fifo.error();
    // A FIFO is never opened, since reading it could block; it is reported kept as "notPlaced".
    EXPECT_EQ(fifo->dump(),
              R"({"repaired":[],"skipped":[],"kept":[{"path":"pipe","reason":"notPlaced"}],"changed":[]})");
    struct stat st {};
    ASSERT_EQ(::lstat((game / "pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(PatchTest, AcrossFileSystemsTheDownloadIsCopiedIntoPlace) {
    if (!stdfs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system";
    // The temporary folder lives on /dev/shm, so the download cannot be renamed into the game
    // folder and must be copied.
    TempDirIn shm("/dev/shm");
    // Built directly with the game folder, the temporary folder and the launcher folder, bypassing
    // the command table.
    game::QvAppProfile profile(install_dir(), shm.path(), data_dir() / "Vornhold 2/Launcher");
    publish("f.txt", "stale");
    serve_manifest();
    ASSERT_TRUE(profile.patch_update(nullptr, server.url(manifest_path), nullptr));
    publish("f.txt", "fresh");
    serve_manifest();
    auto r = profile.patch_update(nullptr, server.url(manifest_path), nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->repaired, std::vector<std::string>{"f.txt"});
    EXPECT_EQ(read_text(game / "f.txt"), "fresh");
    std::set<std::string> names;
    for (auto& e : stdfs::directory_iterator(game))
        names.insert(e.path().filename().string());
    // The copy leaves no temporary beside f.txt, and the replaced file is not kept aside.
    EXPECT_EQ(names, (std::set<std::string>{"f.txt", "manifest.json"})); // no temporary, nothing aside
    EXPECT_TRUE(stdfs::is_empty(shm.path()));
}

// A download that fills the launcher's folder ends the patch and leaves nothing of
// itself in the temporary folder; what else lies there stays.
TEST_F(PatchTest, AFullLauncherFolderLeavesNoPartOfTheDownloadBehind) {
    // 512 KiB of download against a 256 KiB file system mounted on the temporary folder, so
    // writing the download must fail partway.
    publish("data/big.dat", noise(512 * 1024));
    serve_manifest();
    ScratchMount disk(temp_dir(), 256 * 1024);
    ASSERT_TRUE(disk.ok()) << disk.error();
    // A file already in the temporary folder, which the failed patch must leave untouched.
    write_text(temp_dir() / "update.tar.gz", "another download's");
    auto r = patch();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Write error.\n")) << r.error();
    EXPECT_NE(r.error().find("No space left on device"), std::string::npos) << r.error();
    std::vector<std::string> left;
    for (const auto& entry : stdfs::directory_iterator(temp_dir()))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"update.tar.gz"});
    EXPECT_EQ(read_text(temp_dir() / "update.tar.gz"), "another download's");
    EXPECT_FALSE(stdfs::exists(game / "data/big.dat"));
}

} // namespace
} // namespace vh::test
