/*
 * Tests the game's file helpers: downloading a URL to a file with progress and cancel, emptying a
 * folder, marking files executable by name, and unpacking archives. Each test gets a fresh
 * temporary folder, a fake host that records the events sent to the page, and a local HTTP server
 * whose handlers set status, length, pacing and stalls. The download's host and cancel flag may
 * each be null; failures come back as the exact texts the page shows, which the tests compare
 * whole or by prefix.
 */
#include "game/utils.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "game_fixture.hpp"
#include "support/fifo.hpp"

namespace vh::game {
namespace {

using test::HttpResponse;
using test::read_text;
using test::write_text;
namespace stdfs = std::filesystem;

// Each test gets its own folder, host and server, so events and files never carry over between
// tests.
class UtilsTest : public ::testing::Test {
  protected:
    test::TempDir tmp;
    test::FakeHost host;
    test::HttpServer server;
    // The flag is shared, so a canceller thread and the running download see the same atomic
    // value.
    app::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);

    // Returns every recorded event as (total, current) pairs in order, failing the test if any
    // event is not a downloading progress_info.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> downloading() const {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (auto& e : host.events()) {
            EXPECT_EQ(e.name, "progress_info");
            EXPECT_EQ(e.payload["state"], "downloading");
            out.emplace_back(e.payload["total"].get<std::uint64_t>(),
                             e.payload["current"].get<std::uint64_t>());
        }
        return out;
    }
};

TEST_F(UtilsTest, DownloadWritesTheBodyAndReportsProgress) {
    std::string body(300000, 'a');
    server.serve_text("/f.bin", body);
    ASSERT_TRUE(download(server.url("/f.bin"), tmp / "f.bin", &host, cancel));
    EXPECT_EQ(read_text(tmp / "f.bin"), body);
    auto events = downloading();
    ASSERT_FALSE(events.empty());
    // The last event must report the whole body, with total and current both equal to 300000.
    EXPECT_EQ(events.back(), std::make_pair(std::uint64_t(300000), std::uint64_t(300000)));
    // The page receives this JSON as text, so the key order state, total, current is part of what
    // is checked.
    auto events_json = host.events().front().payload.dump();
    EXPECT_TRUE(events_json.starts_with("{\"state\":\"downloading\",\"total\":300000,\"current\":"))
        << events_json;
}

TEST_F(UtilsTest, ProgressWithoutContentLengthHasTotalZero) {
    server.handle("/nolen", [](const test::HttpRequest&) {
        auto r = HttpResponse::text(200, std::string(50000, 'b'));
        // Without a Content-Length the size is unknown, so every event reports total 0 while
        // current still climbs to 50000.
        r.content_length = false;
        return r;
    });
    ASSERT_TRUE(download(server.url("/nolen"), tmp / "n", &host, nullptr));
    auto events = downloading();
    ASSERT_FALSE(events.empty());
    for (auto& [total, current] : events)
        EXPECT_EQ(total, 0u);
    EXPECT_EQ(events.back().second, 50000u);
}

TEST_F(UtilsTest, DownloadFailuresAnswerTheirTexts) {
    server.serve_text("/missing", "nope", 404);
    server.serve_text("/empty", "");
    stdfs::create_directories(tmp / "dir");

    auto r404 = download(server.url("/missing"), tmp / "m", nullptr, nullptr);
    EXPECT_EQ(r404.error(), "Download failed with HTTP status 404 for `" + server.url("/missing") + "`.");
    // A failed status leaves no file behind.
    EXPECT_FALSE(stdfs::exists(tmp / "m"));

    auto empty = download(server.url("/empty"), tmp / "e", nullptr, nullptr);
    EXPECT_EQ(empty.error(), "Downloaded 0 bytes from `" + server.url("/empty") +
                                 "`. The file may not exist on the server.");
    // An empty 200 body is an error too, yet the empty file it wrote is left in place.
    EXPECT_TRUE(stdfs::exists(tmp / "e"));

    server.serve_text("/ok", "data");
    auto create = download(server.url("/ok"), tmp / "dir", nullptr, nullptr);
    EXPECT_EQ(create.error(),
              "Failed to create file `" + (tmp / "dir").string() + "`.\nIs a directory (os error 21)");

    // Nothing is expected to listen on loopback port 1, so the failure comes from starting the
    // transfer.
    auto refused = download("http://127.0.0.1:1/x", tmp / "r", nullptr, nullptr);
    EXPECT_TRUE(refused.error().starts_with("Failed to initialize download from `http://127.0.0.1:1/x`.\n"))
        << refused.error();

    auto scheme = download("file:///etc/passwd", tmp / "p", nullptr, nullptr);
    EXPECT_TRUE(scheme.error().starts_with("Failed to initialize download from `file:///etc/passwd`.\n"));
    // A file scheme URL fails before any destination file is created.
    EXPECT_FALSE(stdfs::exists(tmp / "p"));
}

// The download's file is the launcher's own: a named pipe or a link in its place is
// refused, without waiting on the pipe or writing through the link.
TEST_F(UtilsTest, DownloadRefusesAPipeOrALinkInPlaceOfItsFile) {
    server.serve_text("/ok", "data");
    // Starts as a failure with another text, so a lambda that never ran fails the error comparison
    // below.
    Result<> piped = fail("not run");
    EXPECT_TRUE(test::finishes_without_waiting_on_pipe(
        tmp / "pipe", [&] { piped = download(server.url("/ok"), tmp / "pipe", nullptr, nullptr); }));
    ASSERT_FALSE(piped);
    EXPECT_EQ(piped.error(), "Failed to create file `" + (tmp / "pipe").string() + "`.\nnot a regular file");

    write_text(tmp / "mine.txt", "the player's");
    stdfs::create_symlink(tmp / "mine.txt", tmp / "link");
    auto linked = download(server.url("/ok"), tmp / "link", nullptr, nullptr);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "Failed to create file `" + (tmp / "link").string() +
                                  "`.\nToo many levels of symbolic links (os error 40)");
    // The player's file behind the link keeps its content, showing nothing was written through the
    // link.
    EXPECT_EQ(read_text(tmp / "mine.txt"), "the player's");
}

TEST_F(UtilsTest, CancelDuringATrickleRemovesThePartialFile) {
    server.handle("/slow", [](const test::HttpRequest&) {
        HttpResponse r;
        // 4 MiB at 64 KiB/s takes about 64 seconds, so the cancel at 300 ms lands mid-body and the
        // partial file must be removed.
        r.body = std::string(4 << 20, 's');
        r.bytes_per_second = 64 * 1024;
        return r;
    });
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel->store(true);
    });
    auto r = download(server.url("/slow"), tmp / "slow", &host, cancel);
    canceller.join();
    EXPECT_EQ(r.error(), "CANCELLED");
    EXPECT_FALSE(stdfs::exists(tmp / "slow"));
}

TEST_F(UtilsTest, CancelIsNoticedWhileTheServerSendsNothing) {
    // False holds back the response head; true sends the head, then holds back the body, so both
    // waits must notice the cancel.
    for (bool head_first : {false, true}) {
        SCOPED_TRACE(head_first);
        server.handle("/stall", [head_first](const test::HttpRequest&) {
            HttpResponse r;
            r.body = "never";
            (head_first ? r.body_delay_ms : r.head_delay_ms) = -1;
            return r;
        });
        // The previous pass left the flag set; without this reset the download would cancel at
        // once.
        cancel->store(false);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cancel->store(true);
        });
        auto r = download(server.url("/stall"), tmp / "stall", nullptr, cancel);
        canceller.join();
        EXPECT_EQ(r.error(), "CANCELLED");
        EXPECT_FALSE(stdfs::exists(tmp / "stall"));
    }
}

TEST_F(UtilsTest, ClearFolderEmptiesOrCreates) {
    write_text(tmp / "f/a/b.txt", "x");
    // The folder survives but empties, nested folders included; a missing path is created with its
    // parents.
    ASSERT_TRUE(clear_folder(tmp / "f"));
    EXPECT_TRUE(stdfs::is_directory(tmp / "f"));
    EXPECT_TRUE(stdfs::is_empty(tmp / "f"));
    ASSERT_TRUE(clear_folder(tmp / "new/deep"));
    EXPECT_TRUE(stdfs::is_directory(tmp / "new/deep"));

    write_text(tmp / "file", "x");
    // A regular file stands where a parent folder should be, so creation fails with the OS's
    // not-a-directory text.
    auto r = clear_folder(tmp / "file/sub");
    EXPECT_EQ(r.error(), "Failed to re-create folder `" + (tmp / "file/sub").string() +
                             "`.\nNot a directory (os error 20)");
}

TEST_F(UtilsTest, ExecutableBitsFollowTheNameRule) {
    auto root = tmp / "game";
    struct Case {
        std::string path;
        bool executable;
    };
    // The name rule, read case by case: an exact vornhold2, a .x86_64 suffix, a lowercase .sh or a
    // name ending in .so is executable; an uppercase .SH, a versioned .so.1 or any other name is
    // not.
    const std::vector<Case> cases = {
        {"vornhold2", true}, {"bin/vornhold2.x86_64", true}, {"a/b/run.sh", true},     {"lib/libx.so", true},
        {"run.SH", false},   {"lib/libx.so.1", false},       {"vornhold2.txt", false}, {"readme", false},
    };
    for (auto& c : cases) {
        write_text(root / c.path, "x");
        ::chmod((root / c.path).c_str(), 0600);
    }
    // A link out of the tree is never followed.
    write_text(tmp / "outside/run.sh", "x");
    ::chmod((tmp / "outside/run.sh").c_str(), 0600);
    stdfs::create_directory_symlink(tmp / "outside", root / "linked");
    // A link back to the root would make a walk that follows links recurse without end.
    stdfs::create_directory_symlink(root, root / "loop");

    set_executable_recursive(root);
    for (auto& c : cases)
        EXPECT_EQ(test::mode_of(root / c.path), c.executable ? 0755u : 0600u) << c.path;
    EXPECT_EQ(test::mode_of(tmp / "outside/run.sh"), 0600u);
}

TEST_F(UtilsTest, ExtractChoosesTheFormatByNameAndKeepsWhatTheArchiveDoesNotHold) {
    auto src = tmp / "src";
    write_text(src / "a.txt", "A");
    write_text(src / "vornhold2", "bin");
    ::chmod((src / "vornhold2").c_str(), 0600);
    test::sh("cd " + test::quote(src) +
             " && tar -czf ../x.tgz . && cp ../x.tgz ../update.TAR.GZ && zip -q -r ../u.zip .");
    struct Case {
        std::string archive;
        bool ok;
    };
    // The format comes from the file name, .TAR.GZ in capitals included.
    for (const Case& c : std::vector<Case>{{"x.tgz", true}, {"update.TAR.GZ", true}, {"u.zip", true}}) {
        SCOPED_TRACE(c.archive);
        auto dest = tmp / ("dest-" + c.archive);
        // Seeded before extraction: settings.cfg is not in the archive and must survive; a.txt is,
        // and must be overwritten.
        write_text(dest / "settings.cfg", "the game's own");
        write_text(dest / "a.txt", "an older build's");
        auto r = extract(tmp / c.archive, dest);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(read_text(dest / "settings.cfg"), "the game's own");
        EXPECT_EQ(read_text(dest / "a.txt"), "A");
        // The archive stored vornhold2 as 0600, so 0755 shows extraction applies the executable
        // name rule.
        EXPECT_EQ(test::mode_of(dest / "vornhold2"), 0755u);
    }
    // A tar archive under a zip name is read as zip and fails; the folder keeps its files.
    stdfs::copy_file(tmp / "x.tgz", tmp / "wrong.zip");
    auto dest = tmp / "dest-wrong";
    write_text(dest / "settings.cfg", "kept");
    // Tar content under a zip name is opened as zip and fails without touching the folder's files.
    auto r = extract(tmp / "wrong.zip", dest);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Error while extracting zip.\n")) << r.error();
    EXPECT_EQ(read_text(dest / "settings.cfg"), "kept");

    auto missing = extract(tmp / "none.tar.gz", tmp / "dest-none");
    EXPECT_TRUE(missing.error().starts_with("Error while opening file.\nOs { code: 2, kind: NotFound"));
    // The destination folder exists afterwards even though the archive could not be opened.
    EXPECT_TRUE(stdfs::is_directory(tmp / "dest-none"));
}

} // namespace
} // namespace vh::game
