// Installed-version detection, the version records and the release queries.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "game/version.hpp"

#include <gtest/gtest.h>
#include <pcre2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "core/text.hpp"

#include "game_fixture.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;

// Checks how an installed version is found and reported: a scan of executable bytes for the last
// four-part number whose first part is 1 to 9, a scan of the console log's early lines, and the
// commands that save, detect and fetch versions through the fixture's call. The byte scan is
// pinned twice, by a table of edge cases and by 3000 random strings compared with one PCRE2 search
// over the decoded text. Command tests write files under the fixture's install and home folders,
// then check the answers and the settings file.
TEST(ScanBinaryTest, PicksTheLastPlausibleVersion) {
    struct Case {
        std::string bytes;
        std::optional<std::string> version;
    };
    const std::string pad(100, '\0');
    const std::vector<Case> cases = {
        {"v 10.0.0.1 " + pad + " 1.2.3.4 \xff\xfe junk 2.0.1.9 tail", "2.0.1.9"},
        {"0.9.9.9 and 127.0.0.1", std::nullopt},
        {"01.2.3.4", "01.2.3.4"},
        {"x1.2.3.4", std::nullopt},
        {"1.2.3.4.5", "1.2.3.4"},
        {"1.2.3", std::nullopt},
        {"9.999.999.999", "9.999.999.999"},
        {"1.2.3.1000", std::nullopt},
        // Arabic-Indic digits are \d under Unicode rules but do not parse as numbers.
        {"1.2.3.\xd9\xa4", std::nullopt},
        // A version glued to a letter beyond ASCII has no word boundary either.
        {"\xc3\xa9"
         "1.2.3.4",
         std::nullopt},
        {"_1.2.3.4", std::nullopt},
        {"(3.1.4.1)", "3.1.4.1"},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(game::scan_binary_for_version(c.bytes), c.version) << c.bytes;
}

// The scan searches runs of the bytes separately for speed; it must find exactly
// what one search over the whole decoded text finds.
std::optional<std::string> reference_scan(std::string_view bytes) {
    // The pattern runs on the decoded text, not the raw bytes, so the scan it is compared with
    // must treat undecodable bytes the same way.
    std::string text = text::utf8_lossy(bytes);
    int err = 0;
    PCRE2_SIZE off = 0;
    // With PCRE2_UCP, \d and \b follow Unicode properties, so an Arabic-Indic digit matches \d and
    // an accented letter counts as a word character; the parse loop below rejects the digits that
    // are not ASCII.
    auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(R"(\b(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})\b)"),
                               PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &err, &off, nullptr);
    auto* md = pcre2_match_data_create_from_pattern(code, nullptr);
    std::optional<std::string> last;
    PCRE2_SIZE start = 0;
    while (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, md, nullptr) >=
           2) {
        auto* ov = pcre2_get_ovector_pointer(md);
        std::string group = text.substr(ov[2], ov[3] - ov[2]);
        std::vector<unsigned long> parts;
        std::size_t p = 0;
        // Running while p equals the size takes the part after the last dot, because find returns
        // npos there and the min turns it into the group's end.
        while (p <= group.size()) {
            auto dot = std::min(group.find('.', p), group.size());
            auto part = group.substr(p, dot - p);
            // A part holding digits that are not ASCII is dropped, not parsed, so the group is
            // left with fewer than four parts; 1.2.3 followed by an Arabic-Indic four yields only
            // 1, 2, 3.
            if (!part.empty() && part.find_first_not_of("0123456789") == std::string::npos)
                parts.push_back(std::stoul(part));
            p = dot + 1;
        }
        if (parts.size() == 4 && parts[0] >= 1 && parts[0] <= 9) last = group;
        start = ov[1];
    }
    pcre2_match_data_free(md);
    pcre2_code_free(code);
    return last;
}

TEST(ScanBinaryTest, AgreesWithOneSearchOverTheWholeText) {
    // The pieces mix digit runs of one to four characters, dots, ASCII word and non-word
    // characters, a NUL, and lone and complete multibyte sequences, so random joins put digits
    // beside every kind of neighbour the scan must judge alike.
    const std::vector<std::string> pieces = {
        "1",    "2",    "9",        "0",        "12", "123", "1234",
        ".",    ".",    ".",        "a",        "_",  " ",   std::string("\0", 1),
        "\xff", "\xe2", "\xd9\xa4", "\xc3\xa9", "-",  "x",   "\x80"};
    // A fixed seed yields the same 3000 strings on every run, so a failure repeats.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        int n = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i)
            s += pieces[rng() % pieces.size()];
        ASSERT_EQ(game::scan_binary_for_version(s), reference_scan(s)) << testing::PrintToString(s);
    }
}

TEST(ScanConsoleLogTest, LooksAtTheFirstTwentyLines) {
    std::string log;
    for (int i = 1; i < 20; ++i)
        log += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(game::scan_console_log(log + "[1.0.4.2] ok\n"), "1.0.4.2");
    EXPECT_EQ(game::scan_console_log(log + "line 20\n[1.0.4.2]\n"), std::nullopt);
    // Only the first bracketed version counts, and unlike the binary scan its first part may
    // exceed 9.
    EXPECT_EQ(game::scan_console_log("[1.2.3.4] then [5.6.7.8]"), "1.2.3.4");
    EXPECT_EQ(game::scan_console_log("[10.20.30.40]"), "10.20.30.40");
}

class VersionCommandsTest : public GameFixture {
  protected:
    Json profile(const std::string& p = "latest") const {
        return {{"appName", "Vornhold 2"}, {"profile", p}};
    }
};

TEST_F(VersionCommandsTest, RecordsAnswerBeforeAnyDetection) {
    ASSERT_TRUE(
        call("save_installed_version", {{"appName", "x"}, {"profile", "latest"}, {"version", "0.0.1"}}));
    EXPECT_EQ(*call("get_installed_version", profile()), "0.0.1");
    EXPECT_EQ(*call("detect_installed_version", profile()), "0.0.1"); // no game folder needed

    // An empty version clears the record, so detection then really scans and, with no game folder,
    // finds nothing.
    ASSERT_TRUE(call("save_installed_version", {{"appName", "x"}, {"profile", "latest"}, {"version", ""}}));
    EXPECT_EQ(*call("get_installed_version", profile()), nullptr);
    EXPECT_EQ(*call("detect_installed_version", profile()), nullptr); // detection ran, nothing installed
}

TEST_F(VersionCommandsTest, DetectionScansTheExecutableThenTheConsoleLog) {
    auto dir = install_dir();
    // The version follows 1000 NUL bytes, inside the scanned prefix; detecting it also stores it,
    // as the settings file shows.
    std::string exe = "ELF" + std::string(1000, '\0') + "Vornhold 2 build 2.1.0.7\n";
    write_text(dir / "vornhold2", exe);
    EXPECT_EQ(*call("detect_installed_version", profile()), "2.1.0.7");
    EXPECT_EQ(*call("get_installed_version", profile()), "2.1.0.7");
    EXPECT_NE(read_text(data_dir() / "Vornhold 2/Launcher/settings.json").find(R"("latest":"2.1.0.7")"),
              std::string::npos);

    // Past the first 8 MiB a version is not seen; the console log answers instead.
    write_text(install_dir("Vornhold 2 CE - Beta") / "vornhold2", std::string(8 << 20, 'a') + " 3.0.0.1 ");
    write_text(tmp.path() / "home/.vornhold2/game/console.log", "start\n[1.0.4.2] Vornhold\n");
    EXPECT_EQ(*call("detect_installed_version", profile("beta")), "1.0.4.2");

    // Installed by manifest only, no executable and no log: nothing.
    stdfs::remove(tmp.path() / "home/.vornhold2/game/console.log");
    write_text(install_dir("Vornhold 2 Legacy") / "manifest.json", R"({"version":"1","files":{}})");
    // A manifest alone makes the folder an install, yet gives no version.
    EXPECT_EQ(*call("detect_installed_version", profile("legacy")), nullptr);
    EXPECT_EQ(call("detect_installed_version", {{"appName", "Other"}, {"profile", "legacy"}}).error(),
              "Unknown app profile `Other`.");
}

TEST_F(VersionCommandsTest, LocalChangelog) {
    auto dir = install_dir();
    write_text(dir / "vornhold2", "x");
    EXPECT_EQ(*call("read_local_changelog", profile()), nullptr);
    write_text(dir / "change_log.txt", "\n \n\t\n");
    EXPECT_EQ(*call("read_local_changelog", profile()), nullptr);
    write_text(dir / "change_log.txt", "\n* fixed things\n\n");
    EXPECT_EQ(*call("read_local_changelog", profile()), "\n* fixed things\n\n");
    write_text(dir / "change_log.txt", "bad \xff utf8");
    EXPECT_EQ(*call("read_local_changelog", profile()), nullptr);
}

TEST_F(VersionCommandsTest, PipesAndDeviceLinksInThePlayersFoldersAreNotRead) {
    auto dir = install_dir();
    write_text(dir / "vornhold2", "x");
    auto log = tmp.path() / "home/.vornhold2/game/console.log";
    stdfs::create_directories(log.parent_path());
    // Opening a pipe for writing without blocking succeeds only while a reader waits, and closing
    // it at once gives that reader end of file.
    ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), 0600), 0);
    // Lets go of a reader stuck on one of the pipes, so that a failing case cannot hang the rest.
    auto release = [&] {
        for (auto pipe : {dir / "change_log.txt", log, tmp.path() / "pipe"}) {
            int w = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (w >= 0) ::close(w);
        }
    };
    const std::vector<std::pair<std::string, std::function<void(const stdfs::path&)>>> kinds = {
        {"a named pipe", [](const stdfs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to a pipe", [&](const stdfs::path& p) { stdfs::create_symlink(tmp.path() / "pipe", p); }},
        {"a link to /dev/zero", [](const stdfs::path& p) { stdfs::create_symlink("/dev/zero", p); }},
    };
    for (const auto& [name, make] : kinds) {
        SCOPED_TRACE(name);
        std::error_code ec;
        stdfs::remove(dir / "change_log.txt", ec);
        stdfs::remove(log, ec);
        make(dir / "change_log.txt");
        make(log);
        // Both calls run before any assertion, since a failed ASSERT returns early and would skip
        // release() with a reader possibly still stuck.
        auto changelog = call("read_local_changelog", profile());
        auto version = call("detect_installed_version", profile());
        release();
        ASSERT_TRUE(changelog) << changelog.error();
        EXPECT_EQ(*changelog, nullptr);
        ASSERT_TRUE(version) << version.error();
        EXPECT_EQ(*version, nullptr);
    }
}

TEST_F(VersionCommandsTest, RemoteVersionAndLastModified) {
    server.serve_text("/wb6/i686/latest/version.txt", "1.0.4.2\n");
    server.serve_text("/missing.txt", "<html>Not Found</html>\n", 404);
    // The handler also checks that the last-modified query uses HEAD.
    server.handle("/dated", [](const HttpRequest& r) {
        auto resp = HttpResponse::text(200, "x");
        resp.headers.emplace_back("Last-Modified", "Tue, 01 Apr 2025 10:00:00 GMT");
        EXPECT_EQ(r.method, "HEAD");
        return resp;
    });
    server.handle("/odd-date", [](const HttpRequest&) {
        auto resp = HttpResponse::text(200, "x");
        // A date with bytes beyond ASCII answers null, as a 404 does, while an unreachable host
        // below is an error.
        resp.headers.emplace_back("Last-Modified", "Tue, 01 Apr 2025 \xc3\xa9");
        return resp;
    });
    EXPECT_EQ(*call("fetch_remote_version", {{"versionUrl", server.url("/wb6/i686/latest/version.txt")}}),
              "1.0.4.2");
    EXPECT_EQ(call("fetch_remote_version", {{"versionUrl", server.url("/missing.txt")}}).error(),
              "Remote version request failed with HTTP status 404 for `" + server.url("/missing.txt") + "`.");
    EXPECT_TRUE(call("fetch_remote_version", {{"versionUrl", "http://127.0.0.1:1/v"}})
                    .error()
                    .starts_with("Failed to fetch remote version from `http://127.0.0.1:1/v`.\n"));

    EXPECT_EQ(*call("fetch_last_modified", {{"url", server.url("/dated")}}), "Tue, 01 Apr 2025 10:00:00 GMT");
    EXPECT_EQ(*call("fetch_last_modified", {{"url", server.url("/missing.txt")}}), nullptr);
    EXPECT_EQ(*call("fetch_last_modified", {{"url", server.url("/odd-date")}}), nullptr);
    EXPECT_TRUE(call("fetch_last_modified", {{"url", "http://127.0.0.1:1/v"}})
                    .error()
                    .starts_with("Failed to send HEAD request to `http://127.0.0.1:1/v`.\n"));
}

} // namespace
} // namespace vh::test
