// The task runtime: it grows while every worker is busy and shrinks once they idle.
#include "core/task_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace vh {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) for a condition that other threads bring about.
template <class Condition> bool eventually(Condition done) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Tasks that block until the test lets them go.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> waiting{0}, finished{0};

    std::function<void()> task() {
        return [this] {
            ++waiting;
            std::unique_lock lock(mutex);
            cv.wait_for(lock, 30s, [&] { return open; });
            ++finished;
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

TEST(TaskRuntime, BlockingTasksRunSideBySideAndTheirThreadsExitWhenIdle) {
    TaskRuntime runtime(50ms);
    Gate gate;
    for (int i = 0; i < 12; ++i)
        runtime.spawn(gate.task());
    // All twelve block at once: none waits for another to finish.
    EXPECT_TRUE(eventually([&] { return gate.waiting == 12; }));
    EXPECT_EQ(runtime.workers(), 12u);
    gate.release();
    EXPECT_TRUE(eventually([&] { return gate.finished == 12; }));
    EXPECT_TRUE(eventually([&] { return runtime.workers() == 0; }));

    // Work after the crowd has gone still runs.
    std::atomic<bool> ran{false};
    runtime.spawn([&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(TaskRuntime, AnIdleWorkerTakesTheNextTask) {
    TaskRuntime runtime(std::chrono::minutes(1));
    for (int i = 0; i < 20; ++i) {
        std::atomic<bool> ran{false};
        runtime.spawn([&] { ran = true; });
        ASSERT_TRUE(eventually([&] { return ran.load(); }));
        // Back to waiting, the one worker takes the next task: no new thread.
        ASSERT_TRUE(eventually([&] { return runtime.idle_workers() == 1; }));
    }
    EXPECT_EQ(runtime.workers(), 1u);
}

TEST(TaskRuntime, AKeptWorkerOutlastsItsIdleTimeAndLeavesWithItsRuntime) {
    std::atomic<int> started{0}, ended{0};
    auto counting = [&](std::function<void()> body) {
        ++started;
        std::thread([body = std::move(body), &ended] {
            body();
            ++ended;
        }).detach();
    };
    {
        TaskRuntime kept(1ms, 1), plain(1ms);
        kept.set_thread_starter(counting);
        Gate gate;
        for (int i = 0; i < 4; ++i) {
            kept.spawn(gate.task());
            plain.spawn(gate.task());
        }
        ASSERT_TRUE(eventually([&] { return gate.waiting == 8; }));
        gate.release();
        // Once the plain runtime's workers have all idled out, the kept one's crowd is down
        // to the one it keeps, which still takes the next task though no thread can start.
        ASSERT_TRUE(eventually([&] { return plain.workers() == 0; }));
        ASSERT_TRUE(eventually([&] { return kept.workers() == 1; }));
        kept.set_thread_starter([](std::function<void()>) { throw std::runtime_error("no threads"); });
        std::atomic<bool> ran{false};
        ASSERT_TRUE(kept.spawn([&] { ran = true; }));
        EXPECT_TRUE(eventually([&] { return ran.load(); }));
        EXPECT_EQ(started, 4);
    }
    EXPECT_TRUE(eventually([&] { return ended == 4; })) << "a kept worker stayed after its runtime went";
}

TEST(TaskRuntime, ARuntimeMayGoWhileItsWorkersFinish) {
    Gate gate;
    std::atomic<bool> later{false};
    {
        TaskRuntime runtime(20ms);
        runtime.spawn(gate.task());
        ASSERT_TRUE(eventually([&] { return gate.waiting == 1; }));
        runtime.spawn([&] { later = true; });
    }
    EXPECT_TRUE(eventually([&] { return later.load(); }));
    gate.release();
    EXPECT_TRUE(eventually([&] { return gate.finished == 1; }));
}

TEST(TaskRuntime, WithoutAnyThreadATaskIsRefusedAndWithABusyWorkerItWaitsForIt) {
    TaskRuntime runtime(std::chrono::minutes(1));
    std::atomic<int> starts{0};
    runtime.set_thread_starter([&](std::function<void()>) {
        ++starts;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    std::atomic<bool> ran{false};
    auto refused = runtime.spawn([&] { ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("No thread could be started to run the task: "))
        << refused.error();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(runtime.workers(), 0u);

    // With one worker alive but busy, the task waits in the queue and runs once it is free.
    runtime.set_thread_starter(nullptr);
    Gate gate;
    ASSERT_TRUE(runtime.spawn(gate.task()));
    ASSERT_TRUE(eventually([&] { return gate.waiting == 1; }));
    runtime.set_thread_starter([](std::function<void()>) { throw std::runtime_error("no threads"); });
    ASSERT_TRUE(runtime.spawn([&] { ran = true; }));
    EXPECT_FALSE(ran);
    gate.release();
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
    EXPECT_EQ(runtime.workers(), 1u);
}

} // namespace
} // namespace vh
