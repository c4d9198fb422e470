/*
 * Exercises the launcher's self-update: how version strings are ordered, what a build without an
 * updater key does, how a failed package download ends, and how a start cleans up after a download
 * that was killed. `compare_versions` is checked in both directions on each pair. The update tests
 * run against a local HTTP server and check three things: the running program's file stays
 * untouched, no package or record is left behind after a failure, and the log holds exactly the
 * expected lines. The last test forks a real download, kills it partway, and lets `init` remove
 * what it left by means of the record.
 */
#include "app/launcher_update.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/log_sink.hpp"
#include "core/text.hpp"
#include "game/game_commands.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace vh::app {
namespace {

// Each pair is checked both ways, so swapping the arguments must negate the result.
TEST(CompareVersions, NumberByNumber) {
    struct Case {
        std::string a, b;
        int order;
    };
    const std::vector<Case> cases = {
        {"1.2.3", "1.2.3", 0},
        {"1.2.4", "1.2.3", 1},
        {"1.2.10", "1.2.9", 1},
        {"1.10.0", "1.9.99", 1},
        {"2.0.0", "1.99.99", 1},
        {"10.0.0", "9.9.9", 1},
        {"1.2", "1.2.0", 0},
        {"1.2.0.0", "1.2", 0},
        {"1.2.0.1", "1.2", 1},
        {"01.002.3", "1.2.3", 0},
        {"", "0", 0},
        {"", "0.0.1", -1},
        // Pre-release and build suffixes are ignored.
        {"1.2.3-beta.1", "1.2.3", 0},
        {"1.2.4-rc1", "1.2.3", 1},
        {"1.2.3+build.7", "1.2.3", 0},
        // Numbers longer than any machine integer still compare by value.
        {"1.2.99999999999999999999", "1.2.3", 1},
        {"1.2.3", "1.2.99999999999999999999", -1},
        {"99999999999999999999999", "99999999999999999999998", 1},
        {"99999999999999999999999", "00099999999999999999999999", 0},
        {"18446744073709551616", "0", 1},
        {"9223372036854775808", "9223372036854775807", 1},
    };
    for (const auto& c : cases) {
        // A mismatch names both versions, so a failing case is identified without a trace.
        EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

// A build without an updater key neither asks for updates nor installs one, and its
// log says why.
TEST(SelfUpdate, IsSwitchedOffWithoutAKey) {
    test::TempDir tmp;
    test::HttpServer server;
    server.serve_text("/api/launcherupdates/latest",
                      R"({"version":"9.9.9","platforms":{"linux-x86_64":{"url":"x","signature":"eA=="}}})");
    auto sink = LogSink::start(tmp / "logs", "launcher.log");
    ASSERT_TRUE(sink) << sink.error();

    // An empty key and a key of only whitespace both count as no key. The loop runs twice, so the
    // warning is logged twice.
    for (std::string key : {"", " \n"}) {
        EXPECT_FALSE(self_update_enabled(key));
        // A check without a key succeeds and reports no update. It sends no request, and the count
        // check after the loop confirms this.
        auto check = check_launcher_update(server.base_url(), "1.2.3", key);
        ASSERT_TRUE(check) << check.error();
        EXPECT_FALSE(*check);
        auto target = tmp / "program";
        test::write_text(target, "the running launcher");
        LauncherUpdate update{"9.9.9", "", "", server.url("/package"), ""};
        // The refusal comes before any download, so the target keeps its old content.
        auto install = install_launcher_update(update, target, key, tmp / "launcher_update.pending");
        ASSERT_FALSE(install);
        EXPECT_EQ(install.error(), "Self-update is switched off: this build has no updater key.");
        EXPECT_EQ(test::read_text(target), "the running launcher");
        log_self_update_state(key);
    }
    // Neither key variant reached the server.
    EXPECT_EQ(server.request_count(), 0u);

    // With a key it asks, and the log stays quiet about it.
    EXPECT_TRUE(self_update_enabled("c29tZSBrZXk="));
    // With a key, the state is logged, but nothing is written, as the line count below shows.
    log_self_update_state("c29tZSBrZXk=");
    auto check = check_launcher_update(server.base_url(), "1.2.3", "c29tZSBrZXk=");
    EXPECT_EQ(server.request_count(), 1u);
    ASSERT_TRUE(check) << check.error();
    // The server offers 9.9.9, which ranks above 1.2.3, so an update is reported.
    EXPECT_TRUE(*check);

    (*sink)->flush();
    auto log = test::read_text(tmp / "logs" / "launcher.log");
    const std::string line = "[WARN][updater] Self-update is switched off: this build has no updater key.\n";
    auto first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(line, first + 1), std::string::npos) << log;
    // Exactly two lines are expected: the two warnings and nothing else.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

// A well-formed public key (no package here is signed with it): enough to reach the download.
const std::string any_key = "dW50cnVzdGVkIGNvbW1lbnQ6IHRlc3Qga2V5ClJXUUJBZ01FQlFZSENBQUJBZ01FQlFZSENBa0tDd3dO"
                            "RGc4UUVSSVRGQlVXRnhnWkdoc2NIUjRmCg==";

TEST(SelfUpdate, APackageDownloadFailsWithItsOwnTextAndLeavesTheProgram) {
    test::TempDir tmp;
    test::HttpServer server;
    test::ScopedHttpLimits limits({30000, 1000});
    // This body is 1001 bytes, one over the 1000-byte cap passed to the install below.
    server.serve_text("/big", std::string(1001, 'b'));
    server.handle("/big-unannounced", [](const test::HttpRequest&) {
        auto r = test::HttpResponse::text(200, std::string(1001, 'b'));
        r.content_length = false; // the cap is met while streaming, not from the head
        return r;
    });
    server.serve_text("/missing", "gone", 404);
    // Here the response head never arrives, so the request ends in the transport's timeout text.
    server.handle("/stalls", [](const test::HttpRequest&) {
        test::HttpResponse r;
        r.head_delay_ms = -1;
        return r;
    });
    const std::string too_large =
        "The update package is larger than 1000 bytes, more than a launcher update can be.";
    struct Case {
        std::string path;
        std::string error_prefix;
    };
    const std::vector<Case> cases = {
        {"/big", too_large},
        {"/big-unannounced", too_large},
        {"/missing", "The update package download failed with HTTP 404."},
        {"/stalls", "The update package download failed: error sending request for url (" +
                        server.url("/stalls") + "): Timeout was reached"},
    };
    auto target = tmp / "program";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        test::write_text(target, "the running launcher");
        LauncherUpdate update{"9.9.9", "", "", server.url(c.path), ""};
        auto install =
            install_launcher_update(update, target, any_key, tmp / "launcher_update.pending", 1000);
        ASSERT_FALSE(install);
        EXPECT_TRUE(install.error().starts_with(c.error_prefix)) << install.error();
        // After every kind of failure the running program is left as it was.
        EXPECT_EQ(test::read_text(target), "the running launcher");
    }
    // Nothing answers at all: the transport's text, not a status of 0.
    server.stop();
    LauncherUpdate update{"9.9.9", "", "", server.url("/big"), ""};
    // The server is now stopped, so the connection itself fails, and the error carries the
    // transport's text rather than an HTTP status.
    auto refused = install_launcher_update(update, target, any_key, tmp / "launcher_update.pending", 1000);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        refused.error().starts_with("The update package download failed: error sending request for url ("))
        << refused.error();
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
        left.push_back(e.path().filename());
    // Only the program remains: both the partial package and the `launcher_update.pending` record
    // are gone.
    EXPECT_EQ(left, std::vector<std::string>{"program"}); // no partial package stays behind, nor its record
}

// A launcher killed while it downloads its update leaves the package beside the
// program; the next start removes it, and only it: the record names the very file
// the update created, so a file of the player's under such a name stays.
TEST(SelfUpdate, TheNextStartRemovesThePackageAKilledUpdateLeft) {
    test::TempDir tmp;
    test::HttpServer server;
    server.handle("/package", [](const test::HttpRequest&) {
        test::HttpResponse r;
        // 64 MiB sent at 256 KiB per second takes about 256 seconds, so the download is still
        // running when it is killed.
        r.body = std::string(64 << 20, 'p');
        r.bytes_per_second = 256 * 1024;
        return r;
    });
    auto program = tmp / "bin" / "Vornhold 2 Launcher.AppImage";
    test::write_text(program, "the running launcher");
    // This is a player's file whose name matches the package pattern. It must survive the cleanup.
    test::write_text(tmp / "bin" / "Vornhold 2 Launcher.AppImage.update-12345", "the player's");
    // Where the launcher keeps its own files, as the next start finds them.
    test::ScopedEnv home("HOME", (tmp / "home").c_str());
    // The record is placed under this data folder, where the next `init` finds it.
    test::ScopedEnv data("XDG_DATA_HOME", (tmp / "data").c_str());
    auto record = tmp / "data/Vornhold 2/Launcher" / std::string(update_record_name);
    std::filesystem::create_directories(record.parent_path());
    std::filesystem::create_directories(tmp / "home");
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(tmp / "bin"))
            out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    };

    LauncherUpdate update{"9.9.9", "", "", server.url("/package"), ""};
    // The install runs in a child process so that SIGKILL can stop it mid-write, with no cleanup
    // of its own.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto r = install_launcher_update(update, program, any_key, record);
        ::_exit(r ? 0 : 1);
    }
    // Killed once the package has begun to arrive.
    std::filesystem::path package;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (package.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const auto& name : names()) {
            std::error_code ec;
            auto path = tmp / "bin" / name;
            // The package is the `.update-` file that is not the player's and already holds bytes.
            if (name.find(".update-") != std::string::npos && !name.ends_with("12345") &&
                std::filesystem::file_size(path, ec) > 0)
                package = path;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_FALSE(package.empty()) << "the update never began to write its package";
    // Three entries are expected: the program, the player's file and the partial package.
    ASSERT_EQ(names().size(), 3u);

    State next_start;
    // A fresh State stands in for a new launcher start. Its `init` removes the recorded package
    // and the record.
    auto started = init(next_start);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(names(), (std::vector<std::string>{"Vornhold 2 Launcher.AppImage",
                                                 "Vornhold 2 Launcher.AppImage.update-12345"}));
    EXPECT_EQ(test::read_text(tmp / "bin" / "Vornhold 2 Launcher.AppImage.update-12345"), "the player's");
    EXPECT_EQ(test::read_text(program), "the running launcher");
    EXPECT_FALSE(std::filesystem::exists(record));

    // A file put at a recorded package's name since is not the package: it stays.
    test::write_text(package, "made later");
    struct stat st {};
    ASSERT_EQ(::stat(package.c_str(), &st), 0);
    // The record holds a device number, an inode number and the hex of the path. The inode is off
    // by one here, so it names a different file, and the file now at that path must stay.
    test::write_text(record, std::to_string(st.st_dev) + " " + std::to_string(st.st_ino + 1) + " " +
                                 text::hex_lower(package.c_str(), package.native().size()) + "\n");
    remove_stale_update_packages(record);
    EXPECT_EQ(test::read_text(package), "made later");
    // Even when the record matches nothing, it is removed.
    EXPECT_FALSE(std::filesystem::exists(record));
}

} // namespace
} // namespace vh::app
