#include "core/task_runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vh {

struct TaskRuntime::Impl {
    Impl(std::chrono::milliseconds idle, std::size_t keep) : idle_exit(idle), kept(keep) {}

    const std::chrono::milliseconds idle_exit;
    std::size_t kept; // zero once the runtime is gone
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;
    std::size_t alive = 0;

    // Each worker holds the runtime's state, so a runtime may go while its workers finish.
    static void worker(std::shared_ptr<Impl> self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            ++self->idle;
            bool has_work = self->ready.wait_for(lock, self->idle_exit, [&] { return !self->queue.empty(); });
            --self->idle;
            if (!has_work) {
                if (self->alive <= self->kept) continue;
                // Decided under the lock: spawn() never counts on a worker that is leaving.
                --self->alive;
                return;
            }
            auto task = std::move(self->queue.front());
            self->queue.pop_front();
            lock.unlock();
            task();
            task = nullptr; // whatever the task holds goes before the worker waits again
            lock.lock();
        }
    }
};

TaskRuntime::TaskRuntime(std::chrono::milliseconds idle_exit, std::size_t kept)
    : impl_(std::make_shared<Impl>(idle_exit, kept)) {}

TaskRuntime::~TaskRuntime() {
    // Kept workers leave like the others once their idle time ends.
    std::lock_guard lock(impl_->mutex);
    impl_->kept = 0;
}

TaskRuntime& TaskRuntime::global() {
    // Never destroyed: workers may still run when the process exits.
    static TaskRuntime* runtime = new TaskRuntime(default_idle_exit, global_kept_workers);
    return *runtime;
}

void TaskRuntime::spawn(std::function<void()> task) {
    std::unique_lock lock(impl_->mutex);
    impl_->queue.push_back(std::move(task));
    if (impl_->idle >= impl_->queue.size()) {
        impl_->ready.notify_one();
        return;
    }
    try {
        std::thread(&Impl::worker, impl_).detach();
    } catch (...) {
        // No new thread: the task stays queued for a worker that frees up, unless there is none.
        if (impl_->alive > 0) return;
        auto dropped = std::move(impl_->queue.back());
        impl_->queue.pop_back();
        lock.unlock();
        throw;
    }
    ++impl_->alive;
}

std::size_t TaskRuntime::workers() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->alive;
}

std::size_t TaskRuntime::idle_workers() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->idle;
}

} // namespace vh
