#pragma once
// The asynchronous task runtime: a pool of worker threads created on first use.
// It grows when every worker is busy, so a task that blocks (on a lock, the
// network or the disk) never keeps another task from starting.
#include <functional>

namespace vh {

class TaskRuntime {
public:
    static TaskRuntime& global();

    void spawn(std::function<void()> task);

    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

private:
    TaskRuntime() = default;
    struct Impl;
    Impl* impl_ = nullptr;
};

} // namespace vh
