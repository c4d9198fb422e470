#pragma once
// Runs work in a child process and kills it (SIGKILL) at a chosen moment, as a
// power cut or a killed launcher would stop it: what it left on disk is what the
// next command finds.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <thread>

#include "ledger/ledger.hpp"

namespace vh::test {

// Runs `work` over and over in a child process and kills it `delay` after it began.
// The child must still be working then: one that stopped by itself (its work threw)
// is a failure of the test.
inline void run_and_kill(const std::function<void()>& work, std::chrono::microseconds delay) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        (void)!::write(ready[1], "r", 1);
        try {
            for (;;)
                work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
            ::_exit(2);
        }
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: status " << status;
}

// Runs `work` once in a child process and kills it (SIGKILL) just before the `n`th
// change (counted from 1) that a ledger makes on disk, whatever thread makes it.
// Answers false when the work ended before that change: stepping `n` from 1 until
// then kills it once before each of its changes.
inline bool kill_before_act(const std::function<void()>& work, int n) {
    int told[2];
    EXPECT_EQ(::pipe(told), 0);
    pid_t child = ::fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
        ::close(told[0]);
        int seen = 0;
        ledger::observe_acts([&](std::string_view, std::string_view) {
            if (++seen < n) return;
            (void)!::write(told[1], "k", 1);
            for (;;)
                ::pause();
        });
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
            ::_exit(2);
        }
        (void)!::write(told[1], "d", 1);
        ::_exit(0);
    }
    ::close(told[1]);
    char c = 0;
    bool killed = ::read(told[0], &c, 1) == 1 && c == 'k';
    ::close(told[0]);
    if (killed) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (killed) {
        EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
    } else {
        EXPECT_EQ(c, 'd') << "the child stopped by itself: status " << status;
    }
    return killed;
}

// How long one run of `work` takes here, to spread the kills over it.
inline std::chrono::microseconds time_of(const std::function<void()>& work) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
}

} // namespace vh::test
