#include "core/task_runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vh {

struct TaskRuntime::Impl {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;

    void worker() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            ready.wait(lock, [&] { return !queue.empty(); });
            --idle;
            auto task = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }
};

TaskRuntime& TaskRuntime::global() {
    // Never destroyed: workers may still run when the process exits.
    static TaskRuntime* runtime = [] {
        auto* r = new TaskRuntime();
        r->impl_ = new Impl();
        return r;
    }();
    return *runtime;
}

void TaskRuntime::spawn(std::function<void()> task) {
    std::unique_lock lock(impl_->mutex);
    impl_->queue.push_back(std::move(task));
    if (impl_->idle < impl_->queue.size()) {
        std::thread([impl = impl_] { impl->worker(); }).detach();
    } else {
        impl_->ready.notify_one();
    }
}

} // namespace vh
