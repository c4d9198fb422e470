// A worker may still be hashing when the process ends (the player quits during a
// verify). OpenSSL must still be there for it: torn down at exit, the worker's next
// digest crashes the program on its way out.
#include "core/hash.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "core/task_runtime.hpp"

namespace vh {
namespace {

constexpr const char* child_flag = "VH_TEST_HASH_AS_THE_PROCESS_ENDS";

std::promise<void> go;
std::promise<std::string> digest;

// Runs after whatever the libraries registered at exit, as the last moments of a
// quitting launcher do: the worker hashes only now, and the answer is printed.
void at_exit() {
    go.set_value();
    auto answer = digest.get_future();
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) std::_Exit(3);
    std::fputs(answer.get().c_str(), stdout);
    std::fflush(stdout);
}

// The child side, run before main in a fresh copy of this program, so nothing else
// has readied OpenSSL first.
[[maybe_unused]] const bool child_ran = [] {
    if (std::getenv(child_flag) == nullptr) return false;
    std::atexit(at_exit);
    (void)hash::sha256_hex("first use"); // readies OpenSSL, after at_exit was registered
    (void)TaskRuntime::global().spawn([] {
        go.get_future().wait();
        digest.set_value(hash::sha256_hex("abc"));
    });
    std::exit(0);
}();

TEST(OpenSslAtExit, AWorkerStillHashingAsTheProcessEndsGetsItsDigest) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::setenv(child_flag, "1", 1);
        ::execl("/proc/self/exe", "vh_tests", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(out[1]);
    std::string printed;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0) continue; // EINTR
        printed.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(printed, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
} // namespace vh
