#include "app/log_sink.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace vh::app {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono;

TEST(LogLine, HasDateTimeLevelTargetAndMessage) {
    // 2024-05-01 13:45:10 UTC
    const auto when = sys_days{2024y / May / 1} + 13h + 45min + 10s;
    struct Case {
        system_clock::time_point when;
        LogLevel level;
        std::string target;
        std::string message;
        std::string line;
    };
    const std::vector<Case> cases = {
        {when, LogLevel::Error, "target", "message", "[2024-05-01][13:45:10][ERROR][target] message"},
        {when, LogLevel::Warn, "webview", "", "[2024-05-01][13:45:10][WARN][webview] "},
        {when, LogLevel::Info, "src/App.tsx", "Grüße", "[2024-05-01][13:45:10][INFO][src/App.tsx] Grüße"},
        {when, LogLevel::Debug, "", "x", "[2024-05-01][13:45:10][DEBUG][] x"},
        {when, LogLevel::Trace, "t", "a] [b", "[2024-05-01][13:45:10][TRACE][t] a] [b"},
        // Fractions of a second are cut, not rounded.
        {when + 999ms, LogLevel::Info, "t", "m", "[2024-05-01][13:45:10][INFO][t] m"},
        {sys_days{1999y / December / 31} + 23h + 59min + 59s, LogLevel::Info, "t", "m",
         "[1999-12-31][23:59:59][INFO][t] m"},
        {sys_days{2038y / January / 19} + 3h + 14min + 8s, LogLevel::Info, "t", "m",
         "[2038-01-19][03:14:08][INFO][t] m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_log_line(c.when, c.level, c.target, c.message), c.line);
    }
}

TEST(LogLine, IsInUtcWhateverTheLocalZone) {
    test::ScopedEnv tz("TZ", "Pacific/Kiritimati");
    ::tzset();
    const auto when = sys_days{2024y / May / 1} + 13h + 45min + 10s;
    EXPECT_EQ(format_log_line(when, LogLevel::Error, "a", "b"), "[2024-05-01][13:45:10][ERROR][a] b");
}

class LogSinkTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    stdfs::path folder = dir / "config" / "net.example" / "logs";
    stdfs::path file = folder / "Vornhold 2 Launcher.log";

    LogSink* start() {
        auto sink = LogSink::start(folder, "Vornhold 2 Launcher.log");
        EXPECT_TRUE(sink) << (sink ? "" : sink.error());
        return sink ? *sink : nullptr;
    }
};

TEST_F(LogSinkTest, CreatesFolderAndFileAndAppendsLines) {
    mode_t old = ::umask(022);
    LogSink* sink = start();
    ::umask(old);
    ASSERT_TRUE(sink);
    EXPECT_EQ(LogSink::instance(), sink);
    EXPECT_EQ(stdfs::status(folder).permissions() & stdfs::perms::all, stdfs::perms(0755));
    EXPECT_EQ(stdfs::status(file).permissions() & stdfs::perms::all, stdfs::perms(0644));
    sink->write(LogLevel::Error, "webview", "first");
    sink->write(LogLevel::Info, "src/main.tsx", "second");
    sink->flush();
    const std::string text = test::read_text(file);
    const std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[ERROR\]\[webview\] first\n)"
                          R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[src/main.tsx\] second\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(LogSinkTest, SizeRuleAtStart) {
    struct Case {
        std::size_t size;
        bool kept;
    };
    for (auto c :
         {Case{0, true}, Case{39999, true}, Case{40000, true}, Case{40001, false}, Case{100000, false}}) {
        test::write_text(file, std::string(c.size, 'x'));
        LogSink* sink = start();
        ASSERT_TRUE(sink);
        sink->write(LogLevel::Info, "t", "after");
        sink->flush();
        const std::string text = test::read_text(file);
        const std::size_t kept = c.kept ? c.size : 0;
        ASSERT_GE(text.size(), kept) << c.size;
        EXPECT_EQ(text.substr(0, kept), std::string(kept, 'x')) << c.size;
        EXPECT_TRUE(text.substr(kept).ends_with("][INFO][t] after\n")) << c.size;
        EXPECT_EQ(text.find('x', kept), std::string::npos) << c.size;
    }
}

TEST_F(LogSinkTest, StartFailsWhenTheFolderCannotBeMade) {
    test::write_text(dir / "config", "a file where the folder should be");
    auto sink = LogSink::start(folder, "Vornhold 2 Launcher.log");
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error(), "Failed to create the log folder.\nNot a directory (os error 20)");
}

TEST_F(LogSinkTest, StartFailsWhenTheFileCannotBeOpened) {
    stdfs::create_directories(file); // a folder in place of the file
    auto sink = LogSink::start(folder, "Vornhold 2 Launcher.log");
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error(), "Failed to open the log file.\nIs a directory (os error 21)");
}

// A named pipe where the log goes: the start fails at once with the reason, instead
// of waiting for a reader (before the window ever shows).
TEST_F(LogSinkTest, StartRefusesWhatIsNotARegularFileWithoutWaiting) {
    stdfs::create_directories(folder);
    Result<LogSink*> sink = fail("not run");
    EXPECT_TRUE(test::finishes_without_waiting_on_pipe(
        file, [&] { sink = LogSink::start(folder, "Vornhold 2 Launcher.log"); }));
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error(), "Failed to open the log file.\nnot a regular file");
}

// A link where the log goes does not keep the launcher from starting: the log goes to
// standard output only, which says so, and the link and what it leads to stay as they
// were, also when that is past the size at which a log is begun anew.
TEST_F(LogSinkTest, ALinkInThePlaceOfTheFileIsLeftAloneAndTheLogGoesToStandardOutput) {
    for (std::size_t size : {std::size_t{14}, log_size_limit + 1}) {
        SCOPED_TRACE(size);
        stdfs::remove_all(dir / "config");
        stdfs::create_directories(folder);
        const std::string theirs(size, 's');
        test::write_text(dir / "elsewhere.txt", theirs);
        stdfs::create_symlink(dir / "elsewhere.txt", file);
        testing::internal::CaptureStdout();
        auto sink = LogSink::start(folder, "Vornhold 2 Launcher.log");
        if (sink) {
            (*sink)->write(LogLevel::Info, "t", "after");
            (*sink)->flush();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(sink) << sink.error();
        EXPECT_NE(out.find("][WARN][log] The log file `" + file.string() +
                           "` is a symbolic link, so it was left alone and the log goes to standard "
                           "output only.\n"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(out.ends_with("][INFO][t] after\n")) << out;
        EXPECT_TRUE(stdfs::is_symlink(file));
        EXPECT_EQ(test::read_text(dir / "elsewhere.txt"), theirs);
    }
}

} // namespace
} // namespace vh::app
