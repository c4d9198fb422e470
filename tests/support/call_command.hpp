#pragma once
// Runs one command through the table and waits (bounded) for its answer, running
// whatever the command posts to the main thread meanwhile.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "core/task_runtime.hpp"
#include "support/fake_host.hpp"

namespace vh::test {

// An answer that arrives later; wait() gives up after `ms` and answers a failure text.
// It answers once the call is wholly over (what the command left for after its
// answer included), so that the next step of a test never meets it half done.
class PendingAnswer {
  public:
    void set(Result<app::Json> r) {
        std::lock_guard lock(m_);
        value_ = std::move(r);
        cv_.notify_all();
    }
    void finish() {
        std::lock_guard lock(m_);
        finished_ = true;
        cv_.notify_all();
    }
    bool ready() const {
        std::lock_guard lock(m_);
        return value_.has_value();
    }
    Result<app::Json> wait(FakeHost& host, int ms = 30000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            host.drain_main();
            std::unique_lock lock(m_);
            if (cv_.wait_for(lock, std::chrono::milliseconds(10), [&] { return value_.has_value() && finished_; }))
                return *value_;
            if (std::chrono::steady_clock::now() > deadline) return fail("test: no answer in time");
        }
    }

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::optional<Result<app::Json>> value_;
    bool finished_ = false;
};

inline std::shared_ptr<PendingAnswer> start_command(const app::CommandTable& table, FakeHost& host,
                                                    app::State& state, const std::string& name,
                                                    const app::Json& args) {
    auto answer = std::make_shared<PendingAnswer>();
    table.dispatch(
        name, args, app::CommandContext{host, state}, [answer](Result<app::Json> r) { answer->set(std::move(r)); },
        [answer] { answer->finish(); });
    return answer;
}

inline Result<app::Json> call_command(const app::CommandTable& table, FakeHost& host, app::State& state,
                                      const std::string& name, const app::Json& args = app::Json::object(),
                                      int ms = 30000) {
    return start_command(table, host, state, name, args)->wait(host, ms);
}

// One command through a table of its own, run by a runtime of its own: how a forked
// child (which has none of its parent's threads) calls a command as the launcher would.
// What the command does after its answer may still run when this returns.
inline Result<app::Json> call_on_own_runtime(FakeHost& host, app::State& state, const std::string& name,
                                             const app::Json& args = app::Json::object()) {
    TaskRuntime runtime;
    app::CommandTable table = app::make_command_table();
    table.use_runtime(runtime);
    return call_command(table, host, state, name, args);
}

} // namespace vh::test
