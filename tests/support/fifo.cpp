/*
 * Makes the fifo, runs the action on a worker thread, and waits up to `patience` for it to finish.
 * On timeout it opens both ends of the fifo without blocking, which releases a worker stuck
 * opening or reading it, then joins the worker. The answer is false also when mkfifo fails, for
 * example because the path already exists.
 */
#include "support/fifo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vh::test {

bool finishes_without_waiting_on_pipe(const std::filesystem::path& path, const std::function<void()>& action,
                                      std::chrono::milliseconds patience) {
    if (::mkfifo(path.c_str(), 0600) != 0) return false;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread worker([&] {
        action();
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    });
    bool in_time;
    {
        std::unique_lock lock(mutex);
        in_time = finished.wait_for(lock, patience, [&] { return done; });
    }
    int reader = -1, writer = -1;
    if (!in_time) {
        // The reader is opened first because a non-blocking write-only open fails with ENXIO when
        // no reader exists.
        reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer); // a reader stuck in read(2) sees the end
    }
    worker.join();
    // The reader stays open until after the join, so the worker's side of the fifo is not left
    // waiting on a missing peer.
    if (reader >= 0) ::close(reader);
    return in_time;
}

} // namespace vh::test
