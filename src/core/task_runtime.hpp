#pragma once
// The asynchronous task runtime: a pool of worker threads created on first use.
// It grows when every worker is busy, so a task that blocks (on a lock, the
// network or the disk) never keeps another task from starting, and a worker
// that finds no work for a short while exits, so a burst of blocking tasks
// leaves no crowd of idle threads behind.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace vh {

class TaskRuntime {
  public:
    static constexpr std::chrono::milliseconds default_idle_exit{500};

    static TaskRuntime& global();

    // A runtime of its own; its workers outlive it only until their idle time ends.
    explicit TaskRuntime(std::chrono::milliseconds idle_exit = default_idle_exit);
    ~TaskRuntime();

    void spawn(std::function<void()> task);

    // Worker threads alive now, busy or idle; and those of them waiting for work.
    std::size_t workers() const;
    std::size_t idle_workers() const;

    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace vh
