#pragma once
// The asynchronous task runtime: a pool of worker threads created on first use.
// It grows when every worker is busy, so a task that blocks (on a lock, the
// network or the disk) never keeps another task from starting, and a worker
// that finds no work for a short while exits, so a burst of blocking tasks
// leaves no crowd of idle threads behind. The process-wide runtime keeps one idle
// worker: a fresh thread's heap grows anew, and for work that comes back every few
// seconds (the server list's refresh) those page faults cost more than the work.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.hpp"

namespace vh {

class TaskRuntime {
  public:
    static constexpr std::chrono::milliseconds default_idle_exit{500};

    // Starts a detached thread that runs `body`; throws (as std::thread does) when it cannot.
    using ThreadStarter = std::function<void(std::function<void()> body)>;

    static TaskRuntime& global();

    // A runtime of its own; its workers outlive it only until their idle time ends. Up to
    // `keep_idle` workers stay for the next task however long they idle, until the runtime goes.
    explicit TaskRuntime(std::chrono::milliseconds idle_exit = default_idle_exit, std::size_t keep_idle = 0);
    ~TaskRuntime();

    // Queues the task for an idle worker, a new one, or (when no thread can be started)
    // a busy one that frees up. Fails only when no thread can be started and no worker
    // is alive: the task is then dropped unrun and the caller must answer for it.
    Result<> spawn(std::function<void()> task);

    // How worker threads are started; tests hand in one that fails. Null restores the default.
    void set_thread_starter(ThreadStarter starter);

    // Worker threads alive now, busy or idle; and those of them waiting for work.
    std::size_t workers() const;
    std::size_t idle_workers() const;

    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

  private:
    struct Impl;
    Result<> keep_or_drop(std::unique_lock<std::mutex>& lock, const std::string& why);
    std::shared_ptr<Impl> impl_;
};

} // namespace vh
