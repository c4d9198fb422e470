#include "core/task_runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vh {

struct TaskRuntime::Impl {
    Impl(std::chrono::milliseconds idle, std::size_t keep) : idle_exit(idle), keep_idle(keep) {}

    const std::chrono::milliseconds idle_exit;
    const std::size_t keep_idle;
    bool closed = false; // the runtime went: kept workers leave too
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;
    std::size_t alive = 0;
    ThreadStarter starter;

    // Each worker holds the runtime's state, so a runtime may go while its workers finish.
    static void worker(std::shared_ptr<Impl> self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            ++self->idle;
            auto woken = [&] { return !self->queue.empty() || self->closed; };
            if (self->alive <= self->keep_idle && !self->closed)
                self->ready.wait(lock, woken); // a kept worker
            else
                self->ready.wait_for(lock, self->idle_exit, woken);
            --self->idle;
            if (self->queue.empty()) {
                if (self->alive <= self->keep_idle && !self->closed) continue;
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

TaskRuntime::TaskRuntime(std::chrono::milliseconds idle_exit, std::size_t keep_idle)
    : impl_(std::make_shared<Impl>(idle_exit, keep_idle)) {}

TaskRuntime::~TaskRuntime() {
    std::lock_guard lock(impl_->mutex);
    impl_->closed = true;
    impl_->ready.notify_all();
}

TaskRuntime& TaskRuntime::global() {
    // Never destroyed: workers may still run when the process exits.
    static TaskRuntime* runtime = new TaskRuntime(default_idle_exit, 1);
    return *runtime;
}

Result<> TaskRuntime::spawn(std::function<void()> task) {
    std::unique_lock lock(impl_->mutex);
    impl_->queue.push_back(std::move(task));
    if (impl_->idle >= impl_->queue.size()) {
        impl_->ready.notify_one();
        return {};
    }
    try {
        auto self = impl_;
        if (impl_->starter)
            impl_->starter([self] { Impl::worker(self); });
        else
            std::thread(&Impl::worker, self).detach();
    } catch (const std::exception& e) {
        return keep_or_drop(lock, e.what());
    } catch (...) {
        return keep_or_drop(lock, "unknown error");
    }
    ++impl_->alive;
    return {};
}

Result<> TaskRuntime::keep_or_drop(std::unique_lock<std::mutex>& lock, const std::string& why) {
    // No new thread: the task stays queued for a worker that frees up, unless there is none.
    if (impl_->alive > 0) return {};
    auto dropped = std::move(impl_->queue.back());
    impl_->queue.pop_back();
    lock.unlock(); // what the task holds is released without the lock
    return fail("No thread could be started to run the task: " + why);
}

void TaskRuntime::set_thread_starter(ThreadStarter starter) {
    std::lock_guard lock(impl_->mutex);
    impl_->starter = std::move(starter);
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
