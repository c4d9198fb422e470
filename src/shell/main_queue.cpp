/*
 * Hands work to the GLib main thread. Callers on any thread append to a locked queue. At most one
 * idle callback is scheduled at a time, and it drains the queue in posting order.
 */
#include "shell/main_queue.hpp"

#include <glib.h>

#include <deque>
#include <mutex>

namespace vh::shell {
namespace {

std::mutex queue_mutex;
std::deque<std::function<void()>> queue;
bool drain_scheduled = false;

gboolean drain(gpointer) {
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(queue_mutex);
        // Jobs run outside the lock, so a job may post more; those land in the fresh queue, and
        // the reset flag lets them schedule another drain.
        jobs.swap(queue);
        drain_scheduled = false;
    }
    for (auto& job : jobs) job();
    return G_SOURCE_REMOVE;
}

} // namespace

void post_to_main(std::function<void()> fn) {
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(fn));
    if (!drain_scheduled) {
        drain_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
    }
}

} // namespace vh::shell
