// The lines the game operations print on their own behalf reach the launcher's log
// file too, in the log's own format, after a whole journey of install, update with a
// file kept, verification and an uninstall without the server.
#include <gtest/gtest.h>

#include <regex>

#include "app/log_sink.hpp"
#include "release_fixture.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;

class LogLinesTest : public ReleaseFixture {};

TEST_F(LogLinesTest, AJourneysPrintedLinesReachTheLogFile) {
    const auto folder = tmp.path() / "logs";
    auto sink = app::LogSink::start(folder, "Vornhold 2 Launcher.log");
    ASSERT_TRUE(sink) << sink.error();
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto installed = run("install");
    // The player's own file at a path the next release lists: the update keeps it.
    write_text(chosen / "data/mine.dat", "the player's");
    auto patched = run("patch");
    stdfs::remove(chosen / "data/pak0.dat");
    auto verified = run("verify");
    online = false;
    auto removed = run("uninstall");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_TRUE(patched) << patched.error();
    ASSERT_TRUE(verified) << verified.error();
    ASSERT_TRUE(removed) << removed.error();
    (*sink)->flush();
    const std::string log = read_text(folder / "Vornhold 2 Launcher.log");

    const std::string kept = "Keeping `data/mine.dat` \u2014 ";
    struct Line {
        std::string stream; // what the operation printed
        std::string level, target, message;
        const std::string* printed;
    };
    const std::vector<Line> lines = {
        {"Setting executable permissions on game binaries...", "INFO", "launcher",
         "Setting executable permissions on game binaries...", &out},
        {"[patch_update] " + kept, "WARN", "patch_update", kept, &err},
        {"[manifest] Using local manifest.json as fallback.", "WARN", "manifest",
         "Using local manifest.json as fallback.", &err},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.stream);
        // Still on its standard stream, as before.
        EXPECT_NE(l.printed->find(l.stream), std::string::npos) << *l.printed;
        const std::string head = "][" + l.level + "][" + l.target + "] " + l.message;
        auto at = log.find(head);
        ASSERT_NE(at, std::string::npos) << log;
        auto start = log.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        const std::string line = log.substr(start, log.find('\n', at) - start);
        EXPECT_TRUE(std::regex_match(
            line, std::regex(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[A-Z]+\]\[[^\]]+\] .+)")))
            << line;
    }
    // The update's line is whole: the reason and what was done.
    EXPECT_NE(log.find(kept), std::string::npos);
    EXPECT_NE(log.find(", so it was not replaced.\n"), std::string::npos) << log;
    // Every record is one line of the log's format, and nothing went to the log twice
    // from standard output.
    std::size_t records = 0;
    for (std::size_t at = 0; at < log.size();) {
        auto end = log.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_TRUE(log.compare(at, 2, "[2") == 0) << log.substr(at, end - at);
        ++records;
        at = end + 1;
    }
    EXPECT_EQ(out.find("][INFO][launcher] Setting executable"), std::string::npos) << out;
    EXPECT_GE(records, lines.size());
}

} // namespace
} // namespace vh::test
