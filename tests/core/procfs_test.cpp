/*
 * Checks the parsers for a process's stat, status and uptime texts against hand-made lines, then
 * reads this process's own files to tie them to the live system. Each parser gives either every
 * value it was asked for or nothing. A read cut short by a process that ended gives an empty
 * optional, never partial data.
 */
#include "core/procfs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vh::procfs {
namespace {

// Fields 3 to 21 of a real stat line, then the start time and what follows it.
const std::string middle = "S 4242 4242 4242 0 -1 4194560 1791 0 0 0 3 1 0 0 20 0 1 0 ";

// The command name runs to the last ")" on the line, and fields are counted after it. So in "7 (a)
// b (c) 12 34)" the text "b (c) 12 34" stays inside the name, and the parent still comes out as
// 4242.
TEST(ProcStat, ReadsParentAndStartTimeOrNothing) {
    struct Case {
        std::string text;
        // An empty optional marks a line that must be refused; start is then left unchecked.
        std::optional<int> parent; // nothing: the line is refused
        std::uint64_t start = 0;
    };
    // The middle text ends in a space just before the start time, so a line that stops there is
    // refused. Values that do not fit are refused rather than wrapped: a start time beyond 64
    // bits, or a parent beyond int range.
    const std::vector<Case> cases = {
        {"4243 (vornhold2-launc) " + middle + "987654 2270 0\n", 4242, 987654},
        // A command name may hold spaces, parentheses and digits.
        {"7 (a) b (c) 12 34) " + middle + "55 1 2", 4242, 55},
        {"7 () " + middle + "55", 4242, 55},
        // The process ended while it was read: empty, cut short or garbled.
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"4243 (vornhold2-launc", std::nullopt},
        {"4243 (x)", std::nullopt},
        {"4243 (x) ", std::nullopt},
        {"4243 (x) S", std::nullopt},
        {"4243 (x) S 4242 4242", std::nullopt},
        {"4243 (x) " + middle, std::nullopt},
        {"4243 (x) S notanumber 4242 4242 0 -1 4194560 1791 0 0 0 3 1 0 0 20 0 1 0 55", std::nullopt},
        {"4243 (x) " + middle + "-5", std::nullopt},
        {"4243 (x) " + middle + "99999999999999999999999", std::nullopt},
        {"4243 (x) S 99999999999 4242 4242 0 -1 4194560 1791 0 0 0 3 1 0 0 20 0 1 0 55", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto st = parse_stat(c.text);
        // ASSERT ends the whole test on the first mismatch, so *c.parent below is only read when
        // both sides hold a value.
        ASSERT_EQ(st.has_value(), c.parent.has_value());
        if (!st) continue;
        EXPECT_EQ(st->parent_pid, *c.parent);
        EXPECT_EQ(st->start_ticks, c.start);
    }
}

// The key is given with its colon and the number after it is returned. The " kB" suffix is
// optional, as "VmHWM:7" shows, while a missing, empty, non-numeric or negative value gives
// nothing.
TEST(ProcStatus, FindsTheKeyOrNothing) {
    // The key sits between other lines with kB values, so only the number on the VmHWM line may
    // match.
    const std::string status = "Name:\tweb\nVmPeak:\t  900 kB\nVmHWM:\t  123456 kB\nVmRSS:\t 1000 kB\n";
    struct Case {
        std::string text;
        std::optional<std::uint64_t> kb;
    };
    const std::vector<Case> cases = {
        {status, 123456},
        {"VmHWM:\t7 kB", 7},
        {"VmHWM:7", 7},
        {"", std::nullopt},
        {"Name:\tweb\nVmPeak:\t900 kB\n", std::nullopt},
        {"VmHWM:", std::nullopt},
        {"VmHWM:\t\n", std::nullopt},
        {"VmHWM:\tlots kB\n", std::nullopt},
        {"VmHWM:\t-3 kB\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_status_kb(c.text, "VmHWM:"), c.kb);
    }
}

// Only the first field is read and nothing after it is required, but a number with letters
// attached, such as "12x", is refused rather than read as 12.
TEST(ProcUptime, FirstNumberOrNothing) {
    EXPECT_EQ(parse_uptime("12345.67 54321.00\n"), 12345.67);
    EXPECT_EQ(parse_uptime("3"), 3.0);
    EXPECT_EQ(parse_uptime(""), std::nullopt);
    EXPECT_EQ(parse_uptime("   \n"), std::nullopt);
    EXPECT_EQ(parse_uptime("12x 1"), std::nullopt);
}

// Uses real files: this process's stat must name getppid() as parent, and PID 0 has no entry, so
// its read fails.
TEST(ProcFiles, ThisProcessReadsAndAVanishedOneDoesNot) {
    auto own = read(std::to_string(getpid()) + "/stat");
    ASSERT_TRUE(own);
    auto st = parse_stat(*own);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->parent_pid, getppid());
    EXPECT_TRUE(parse_uptime(read("uptime").value_or("")));
    EXPECT_FALSE(read("0/stat"));
}

} // namespace
} // namespace vh::procfs
