#include "core/fs.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include "support/temp_dir.hpp"

namespace vh::fs {
namespace {

using test::read_text;
using test::write_text;

std::vector<std::string> names_in(const stdfs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Starts a writer of `path` in a child process and kills it (SIGKILL) once it has
// written half of its file, as a crash during a save would.
void kill_a_writer_half_way(const stdfs::path& path, std::string_view tag) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto file = AtomicFile::create(path, 0666, tag);
        if (!file || !file->write("half of the new")) ::_exit(1);
        (void)!::write(ready[1], "w", 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(AtomicFile, WhatAKilledWriterLeftGoesWithTheNextWriteOfThatFile) {
    for (std::string_view tag : {atomic_temp_tag, std::string_view(".vh-part-")}) {
        SCOPED_TRACE(tag);
        test::TempDir tmp;
        auto target = tmp / "settings.json";
        write_text(target, "old");
        write_text(tmp / "mods.json", "other file");
        kill_a_writer_half_way(target, tag);
        auto first = names_in(tmp.path());
        ASSERT_EQ(first.size(), 3u); // the litter the crash left
        // The next writer, killed too, removes the first one's litter and leaves its own.
        kill_a_writer_half_way(target, tag);
        kill_a_writer_half_way(tmp / "mods.json", tag);
        auto litter = names_in(tmp.path());
        ASSERT_EQ(litter.size(), 4u);
        EXPECT_EQ(std::find(litter.begin(), litter.end(), first[2]), litter.end()) << first[2];
        EXPECT_EQ(read_text(target), "old");

        auto file = AtomicFile::create(target, 0666, tag);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("new"));
        ASSERT_TRUE(file->commit());
        EXPECT_EQ(read_text(target), "new");
        auto left = names_in(tmp.path());
        // Only the other file's litter is left, for its own next write.
        ASSERT_EQ(left.size(), 3u) << left[0] << " " << left[1] << " " << left[2];
        EXPECT_TRUE(left[1].starts_with("mods.json" + std::string(tag))) << left[1];
    }
}

TEST(AtomicFile, OnlyUnlockedTemporariesOfOurOwnNamingAreRemoved) {
    test::TempDir tmp;
    auto target = tmp / "settings.json";
    write_text(tmp / "outside.txt", "keep");
    const std::vector<std::pair<std::string, bool>> files = {
        {"settings.json.tmp-123", false},                                // a killed writer's: removed
        {"settings.json.tmp-9", false},    {"settings.json.tmp-", true}, // not a name this program makes
        {"settings.json.tmp-12a", true},   {"settings.json.tmp-1.bak", true},
        {"settings.json.vh-part-1", true}, // another kind of temporary file
        {"other.json.tmp-1", true},        // another file's
        {"xsettings.json.tmp-1", true},    {"settings.json", true},
    };
    for (const auto& [name, kept] : files)
        write_text(tmp / name, name);
    write_text(tmp / "settings.json.tmp-77/inside", "a folder is never removed");
    stdfs::create_symlink(tmp / "outside.txt", tmp / "settings.json.tmp-78");

    // A writer at work when another one starts keeps its file and still commits.
    auto live = AtomicFile::create(target);
    ASSERT_TRUE(live);
    ASSERT_TRUE(live->write("from the first writer"));
    auto second = AtomicFile::create(target);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->write("from the second writer"));

    for (const auto& [name, kept] : files)
        EXPECT_EQ(stdfs::exists(tmp / name), kept) << name;
    EXPECT_EQ(read_text(tmp / "settings.json.tmp-77/inside"), "a folder is never removed");
    EXPECT_TRUE(stdfs::is_symlink(tmp / "settings.json.tmp-78"));
    EXPECT_EQ(read_text(tmp / "outside.txt"), "keep");

    ASSERT_TRUE(live->commit());
    EXPECT_EQ(read_text(target), "from the first writer");
    ASSERT_TRUE(second->commit());
    EXPECT_EQ(read_text(target), "from the second writer");
}

// Reads on a thread and waits a generous while; a reader stuck on a pipe is let go by
// opening the pipe's other end, so that a failing test does not hang the suite.
IoResult<std::string> read_bounded_wait(const stdfs::path& path, std::size_t max_bytes,
                                        const stdfs::path& fifo = {}) {
    auto reading = std::async(std::launch::async, [&] { return read_outside_file(path, max_bytes); });
    if (reading.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return reading.get();
    int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0) ::close(w);
    reading.wait();
    ADD_FAILURE() << "the read of " << path << " did not return";
    return std::unexpected(std::make_error_code(std::errc::timed_out));
}

TEST(ReadOutsideFile, OnlyRegularFilesWithinTheLimitAreRead) {
    test::TempDir tmp;
    write_text(tmp / "plain", "hello");
    write_text(tmp / "exact", std::string(64, 'x'));
    write_text(tmp / "large", std::string(65, 'x'));
    stdfs::create_directory(tmp / "folder");
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    stdfs::create_symlink(tmp / "plain", tmp / "link-to-plain");
    stdfs::create_symlink("/dev/zero", tmp / "link-to-zero");
    stdfs::create_symlink(tmp / "pipe", tmp / "link-to-pipe");

    struct Case {
        std::string name;
        std::optional<std::string> text;
        std::error_code error;
    };
    const auto not_regular = not_a_regular_file();
    const std::vector<Case> cases = {
        {"plain", "hello", {}},
        {"exact", std::string(64, 'x'), {}},
        {"link-to-plain", "hello", {}}, // a link to a regular file is followed
        {"large", std::nullopt, std::make_error_code(std::errc::file_too_large)},
        {"folder", std::nullopt, std::make_error_code(std::errc::is_a_directory)},
        {"pipe", std::nullopt, not_regular},
        {"link-to-pipe", std::nullopt, not_regular},
        {"link-to-zero", std::nullopt, not_regular},
        {"missing", std::nullopt, std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_bounded_wait(tmp / c.name, 64, tmp / "pipe");
        if (c.text) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(*r, *c.text);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error) << r.error().message();
        }
    }
    EXPECT_EQ(not_regular.message(), "not a regular file");
}

} // namespace
} // namespace vh::fs
