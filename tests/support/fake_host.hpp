/*
 * A Host test double that records each request the core makes under one mutex. emit and
 * run_on_main also wake anyone waiting on the condition variable. Jobs posted with run_on_main are
 * only queued, and they run when a test calls drain_main on its own thread, so the test decides
 * when main-thread work happens. quit throws QuitCalled, so a test can catch the status instead of
 * the process ending. Getters return copies taken under the lock.
 */
#pragma once
// A host that records what the core asks of the shell.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/host.hpp"
#include "app/tray.hpp"

namespace vh::test {

class FakeHost : public app::Host {
  public:
    struct Event {
        std::string name;
        nlohmann::ordered_json payload;
    };

    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
        cv_.notify_all();
    }
    void run_on_main(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        main_queue_.push_back(std::move(fn));
        cv_.notify_all();
    }
    void set_tray_menu(const app::TrayMenu& menu) override {
        std::lock_guard lock(mutex_);
        menu_ = menu;
        ++menu_builds_;
    }
    void set_tray_item_enabled(std::string_view id, bool enabled) override {
        std::lock_guard lock(mutex_);
        enabled_calls_.emplace_back(std::string(id), enabled);
    }
    void show_notification(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex_);
        notifications_.emplace_back(title, body);
    }
    void show_main_window() override {
        std::lock_guard lock(mutex_);
        ++show_calls_;
    }
    // Throwing satisfies [[noreturn]] and unwinds back to the test that triggered the quit.
    [[noreturn]] void quit(int status) override { throw QuitCalled{status}; }

    struct QuitCalled {
        int status;
    };

    // Runs what was posted to the main thread, waiting up to `ms` for the first job.
    std::size_t drain_main(int ms = 0) {
        std::unique_lock lock(mutex_);
        // With the default of 0 there is no wait, and an empty queue gives 0.
        if (ms > 0) cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !main_queue_.empty(); });
        // The whole queue is taken and the lock released before any job runs. A job can therefore
        // post more work or emit events without deadlocking; jobs it posts wait for the next
        // drain. The return value counts only this batch.
        auto jobs = std::move(main_queue_);
        main_queue_.clear();
        lock.unlock();
        for (auto& j : jobs)
            j();
        return jobs.size();
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return {events_.begin(), events_.end()};
    }
    // True as soon as any recorded event has the name, including events from before the call.
    // False on timeout.
    bool wait_for_event(const std::string& name, int ms) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const auto& e : events_)
                if (e.name == name) return true;
            return false;
        });
    }
    app::TrayMenu menu() const {
        std::lock_guard lock(mutex_);
        return menu_;
    }
    int menu_builds() const {
        std::lock_guard lock(mutex_);
        return menu_builds_;
    }
    std::vector<std::pair<std::string, bool>> enabled_calls() const {
        std::lock_guard lock(mutex_);
        return enabled_calls_;
    }
    std::vector<std::pair<std::string, std::string>> notifications() const {
        std::lock_guard lock(mutex_);
        return notifications_;
    }
    int show_calls() const {
        std::lock_guard lock(mutex_);
        return show_calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Event> events_;
    std::vector<std::function<void()>> main_queue_;
    app::TrayMenu menu_;
    int menu_builds_ = 0;
    std::vector<std::pair<std::string, bool>> enabled_calls_;
    std::vector<std::pair<std::string, std::string>> notifications_;
    int show_calls_ = 0;
};

} // namespace vh::test
