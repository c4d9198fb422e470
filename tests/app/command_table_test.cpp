/*
 * Exercises the command table through its dispatch entry point: a fixture builds the built-in
 * table over a fake host and a fresh State, and its call helper dispatches one command and expects
 * the answer before dispatch returns. The Args tests pin the exact error texts produced when a
 * command's JSON arguments are decoded into typed values. Later tests cover the timing rules: rows
 * that wait for the init gate, sync rows resumed on the main thread through the host's queue,
 * worker rows, work left for after the answer, and failures that become error answers instead of
 * escaping as exceptions.
 */
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "app/commands.hpp"
#include "app/core_commands.hpp"
#include "core/task_runtime.hpp"
#include "support/fake_host.hpp"

namespace vh::app {
namespace {

// Collects what the answer callback wrote; done tells whether it ran before dispatch returned, and
// value keeps its default null Json until then.
struct Answer {
    bool done = false;
    Result<Json> value = Json();
};

class CommandTableTest : public ::testing::Test {
protected:
    test::FakeHost host;
    State state;
    // Built by make_command_table, so it holds the built-in rows; tests add their own rows to this
    // table with add_sync, add_async or add_sync_on_worker.
    CommandTable table = make_command_table();

    // Only for commands that answer inline: the callback writes into a local Answer, and if it has
    // not run when dispatch returns the test records a failure and gets back the default null
    // success.
    Result<Json> call(const std::string& name, const Json& args) {
        Answer a;
        table.dispatch(name, args, CommandContext{host, state}, [&](Result<Json> r) {
            a.value = std::move(r);
            a.done = true;
        });
        EXPECT_TRUE(a.done) << name << " did not answer inline";
        return a.value;
    }
};

TEST_F(CommandTableTest, UnknownNamesAreRejectedVerbatim) {
    // Lookup is exact: a different case, a trailing space and the empty name each miss, and the
    // error quotes the name unchanged.
    for (std::string name : {"Init", "get_os ", "", "nope"}) {
        auto r = call(name, Json::object());
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), "command " + name + " not found");
    }
}

TEST_F(CommandTableTest, ArgumentErrorsNameKeyCommandAndDetail) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // Each error is a prefix naming key and command, then a detail: a missing key gives the
    // missing-required-key text, and a wrong type names the JSON kind found and, for scalars, its
    // value. The last set_tray_play_enabled case shows a missing profile reported although enabled
    // is valid.
    const std::vector<Case> cases = {
        {"set_locale", Json::object(),
         "invalid args `locale` for command `set_locale`: command set_locale missing required key locale"},
        {"set_locale", {{"locale", nullptr}},
         "invalid args `locale` for command `set_locale`: invalid type: null, expected a string"},
        {"set_locale", {{"locale", 5}},
         "invalid args `locale` for command `set_locale`: invalid type: integer `5`, expected a string"},
        {"set_tray_play_enabled", {{"profile", "latest"}, {"enabled", "yes"}},
         "invalid args `enabled` for command `set_tray_play_enabled`: invalid type: string \"yes\", expected a "
         "boolean"},
        {"set_tray_play_enabled", {{"enabled", true}},
         "invalid args `profile` for command `set_tray_play_enabled`: command set_tray_play_enabled missing "
         "required key profile"},
        {"encrypt_string", {{"plaintext", Json::array()}},
         "invalid args `plaintext` for command `encrypt_string`: invalid type: sequence, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r) << c.command;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(ArgsTest, IntegerRangesFollowTheDeclaredType) {
    // Integers outside the target range give invalid value, while a float where an integer belongs
    // gives invalid type. u32 accepts 0 to 4294967295, so -1 and 4294967296 fail and 4294967295
    // passes.
    Json args = {{"a", -1}, {"b", 4294967296ULL}, {"c", 4294967295ULL}, {"d", 1.5}, {"e", -2147483648LL},
                 {"f", 2147483648LL}};
    Args reader("reorder_mod", args);
    EXPECT_EQ(reader.required<std::uint32_t>("a").error(),
              "invalid args `a` for command `reorder_mod`: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(reader.required<std::uint32_t>("b").error(),
              "invalid args `b` for command `reorder_mod`: invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(*reader.required<std::uint32_t>("c"), 4294967295u);
    EXPECT_EQ(reader.required<std::uint32_t>("d").error(),
              "invalid args `d` for command `reorder_mod`: invalid type: floating point `1.5`, expected u32");
    // The smallest i32 is written as -2147483647 - 1 because the literal 2147483648 does not fit
    // an int; 2147483648 itself is one past the i32 maximum and fails.
    EXPECT_EQ(*reader.required<std::int32_t>("e"), -2147483647 - 1);
    EXPECT_FALSE(reader.required<std::int32_t>("f"));
    // A bad list element reports the element's own detail under the list's key, here the string
    // "2" against i32.
    auto list = Args("x", Json{{"l", Json::array({1, "2"})}}).required<std::vector<std::int32_t>>("l");
    EXPECT_EQ(list.error(), "invalid args `l` for command `x`: invalid type: string \"2\", expected i32");
}

TEST(ArgsTest, DecodingErrorTexts) {
    // Each decoder answers its error text, or nothing when the value decoded.
    using Decode = std::function<std::optional<std::string>(const Args&)>;
    // Adapts decoders with different result types to one Decode signature, so a single table of
    // cases can mix u32, i32, string, bool and list readers.
    auto as = [](auto decode) -> Decode {
        return [decode](const Args& a) -> std::optional<std::string> {
            auto r = decode(a);
            return r ? std::nullopt : std::optional(r.error());
        };
    };
    const Decode u32 = as([](const Args& a) { return a.required<std::uint32_t>("n"); });
    const Decode i32 = as([](const Args& a) { return a.required<std::int32_t>("n"); });
    const Decode text = as([](const Args& a) { return a.required<std::string>("n"); });
    const Decode flag = as([](const Args& a) { return a.required<bool>("n"); });
    const Decode list = as([](const Args& a) { return a.required<std::vector<std::int32_t>>("n"); });
    const Decode maybe_text = as([](const Args& a) { return a.optional<std::string>("n"); });
    const Decode maybe_list = as([](const Args& a) { return a.optional<std::vector<std::string>>("n"); });
    const std::string prefix = "invalid args `n` for command `cmd`: ";
    struct Case {
        const char* what;
        Decode decode;
        Json args;
        std::string error;
    };
    // The extreme i64 and u64 values given to u32 show that any out-of-range integer is reported
    // with its full value. The last three cases show keys compared with exact case, and non-object
    // or null arguments treated as having no keys at all.
    const std::vector<Case> cases = {
        {"i32 too large", i32, {{"n", 2147483648LL}}, "invalid value: integer `2147483648`, expected i32"},
        {"i32 too small", i32, {{"n", -2147483649LL}}, "invalid value: integer `-2147483649`, expected i32"},
        {"i32 as text", i32, {{"n", "1"}}, "invalid type: string \"1\", expected i32"},
        {"u32 as bool", u32, {{"n", true}}, "invalid type: boolean `true`, expected u32"},
        {"u32 null", u32, {{"n", nullptr}}, "invalid type: null, expected u32"},
        {"u32 far below zero",
         u32,
         {{"n", -9223372036854775807LL - 1}},
         "invalid value: integer `-9223372036854775808`, expected u32"},
        {"u32 far too large",
         u32,
         {{"n", 18446744073709551615ULL}},
         "invalid value: integer `18446744073709551615`, expected u32"},
        {"text as map", text, {{"n", Json::object()}}, "invalid type: map, expected a string"},
        {"text as float", text, {{"n", 2.5}}, "invalid type: floating point `2.5`, expected a string"},
        {"bool as number", flag, {{"n", 1}}, "invalid type: integer `1`, expected a boolean"},
        {"bool as text", flag, {{"n", "true"}}, "invalid type: string \"true\", expected a boolean"},
        {"list as text", list, {{"n", "1,2"}}, "invalid type: string \"1,2\", expected a sequence"},
        {"list with null", list, {{"n", {1, nullptr}}}, "invalid type: null, expected i32"},
        {"list null", list, {{"n", nullptr}}, "invalid type: null, expected a sequence"},
        {"optional of wrong type", maybe_text, {{"n", 5}}, "invalid type: integer `5`, expected a string"},
        {"optional list of wrong items",
         maybe_list,
         {{"n", {"a", 1}}},
         "invalid type: integer `1`, expected a string"},
        {"key differs in case", text, {{"N", "x"}}, "command cmd missing required key n"},
        {"arguments not an object", text, Json::array({"x"}), "command cmd missing required key n"},
        {"arguments null", text, Json(nullptr), "command cmd missing required key n"},
    };
    for (const auto& c : cases) {
        Args reader("cmd", c.args);
        EXPECT_EQ(c.decode(reader), prefix + c.error) << c.what;
    }
}

TEST(ArgsTest, OptionalTreatsAbsentAndNullAlike) {
    // A null value reads as absent for optional, and the unused extra key causes no error.
    Json args = {{"n", nullptr}, {"s", "x"}, {"extra", 1}};
    Args reader("enable_mod", args);
    // Dereferenced twice: once for the Result, once for the optional inside it.
    EXPECT_EQ(*reader.optional<std::vector<std::string>>("missing"), std::nullopt);
    EXPECT_EQ(*reader.optional<std::vector<std::string>>("n"), std::nullopt);
    EXPECT_EQ(**reader.optional<std::string>("s"), "x");
}

TEST_F(CommandTableTest, BuiltInBodiesAnswerNull) {
    EXPECT_EQ(*call("webview_healthy", Json::object()), nullptr);
    EXPECT_EQ(*call("set_updating_launcher", Json::object()), nullptr);
    // Extra arguments to a row that reads none are ignored; the call also sets the global
    // UPDATING_LAUNCHER checked next.
    EXPECT_EQ(*call("set_updating_launcher", {{"ignored", 1}}), nullptr);
    EXPECT_TRUE(UPDATING_LAUNCHER.load());
    EXPECT_EQ(*call("get_os", Json::object()), "linux");
}

TEST_F(CommandTableTest, CancelTaskRaisesTheSharedFlag) {
    // Keeps a copy of the shared pointer to compare after the call: cancel_task must store into
    // the existing flag, not replace it.
    auto flag = state.inner().cancel_flag;
    EXPECT_FALSE(flag->load());
    EXPECT_EQ(*call("cancel_task", Json::object()), nullptr);
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(flag, state.inner().cancel_flag);
}

TEST_F(CommandTableTest, AsyncCommandsWaitForInitAndAnswerFromATask) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<Json>> answer;
    table.dispatch("is_initialized", Json::object(), CommandContext{host, state}, [&](Result<Json> r) {
        std::lock_guard lock(m);
        answer = std::move(r);
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        // Waits briefly and expects a timeout, since is_initialized must not answer while the init
        // gate is closed.
        EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return answer.has_value(); }))
            << "answered from the empty state";
    }
    {
        // The setting is written under the write lock before the gate opens, so the waiting task
        // reads true once it runs.
        auto lock = state.write_lock();
        state.inner().settings.initialized = true;
    }
    state.open_init_gate();
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return answer.has_value(); }));
    EXPECT_EQ(**answer, true);
}

TEST_F(CommandTableTest, SyncCommandsHeldBackBeforeInitRunLaterOnTheMainThread) {
    // waits_for_init makes even a sync row wait for the gate; the body reads under a read lock, so
    // it sees the value written below under the write lock.
    table.add_sync("peek", [](CommandContext& ctx, const Args&) -> Result<Json> {
        auto lock = ctx.state.read_lock();
        return ctx.state.inner().settings.download_location;
    }, /*waits_for_init=*/true);
    std::optional<Result<Json>> answer;
    table.dispatch("peek", Json::object(), CommandContext{host, state},
                   [&](Result<Json> r) { answer = std::move(r); });
    // Held back until the gate opens, so dispatch returns without an answer.
    EXPECT_FALSE(answer.has_value());
    {
        auto lock = state.write_lock();
        state.inner().settings.download_location = "/games";
    }
    state.open_init_gate();
    // The held call comes back through the main thread's queue, which the test must pump itself;
    // up to 50 rounds of drain_main(100) give it time to arrive.
    for (int i = 0; i < 50 && !answer; ++i) host.drain_main(100);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(**answer, "/games");
}

TEST_F(CommandTableTest, WorkerRowsLeaveTheMainThreadFreeAndAnswerFromTheWorker) {
    std::promise<void> release;
    // share() gives the body's lambda a copyable future, which blocks the body until release is
    // set below.
    auto released = release.get_future().share();
    table.add_sync_on_worker("slow", [released](CommandContext&, const Args&) -> Result<Json> {
        released.wait();
        return "done";
    });
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::pair<Result<Json>, std::thread::id>> answer;
    table.dispatch("slow", Json::object(), CommandContext{host, state}, [&](Result<Json> r) {
        std::lock_guard lock(m);
        answer.emplace(std::move(r), std::this_thread::get_id());
        cv.notify_all();
    });
    {
        std::lock_guard lock(m);
        // Dispatch has already returned while the body is still blocked, so the calling thread was
        // not held.
        EXPECT_FALSE(answer.has_value()) << "dispatch came back while the command still works";
    }
    release.set_value();
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answer.has_value(); }));
    EXPECT_EQ(*answer->first, "done");
    // The answer came from another thread, and drain_main returning 0 below shows nothing was
    // queued back to the main thread.
    EXPECT_NE(answer->second, std::this_thread::get_id());
    EXPECT_EQ(host.drain_main(), 0u) << "nothing goes back through the main thread";
}

// What a command leaves for after its answer runs once the answer was handed over, on
// the thread that ran the command, and only when it succeeded; outside a command it
// never runs. Wherever the command runs: on the main thread or on a worker.
TEST_F(CommandTableTest, WorkLeftForAfterTheAnswerRunsOnlyOnceASuccessWasAnswered) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> seen; // in order: "answer ok|failed", "after", "gone", "finished"
    std::optional<std::thread::id> command_thread, after_thread;
    auto note = [&](std::string what) {
        std::lock_guard lock(m);
        seen.push_back(std::move(what));
        cv.notify_all();
    };
    // Builds one body per way of running; it records its thread and leaves after-answer work that
    // keeps a copy of held, so the deleter's "gone" marks when that work is released, whether it
    // ran or not.
    auto leaves = [&](bool succeeds) {
        return [&, succeeds](CommandContext&, const Args&) -> Result<Json> {
            EXPECT_TRUE(answering());
            command_thread = std::this_thread::get_id();
            // Tells when the work is let go of, run or not.
            std::shared_ptr<void> held(nullptr, [&](void*) { note("gone"); });
            after_answer([&, held] {
                after_thread = std::this_thread::get_id();
                note("after");
            });
            if (!succeeds) return fail("it failed");
            return Json("done");
        };
    };
    table.add_sync("sync_ok", leaves(true));
    table.add_sync("sync_failing", leaves(false));
    table.add_async("async_ok", leaves(true));
    table.add_async("async_failing", leaves(false));
    table.add_sync_on_worker("worker_ok", leaves(true));
    // Async and worker rows answer from another thread, so each round waits on the condition
    // variable for "finished" instead of checking right after dispatch.
    for (const char* name : {"sync_ok", "sync_failing", "async_ok", "async_failing", "worker_ok"}) {
        SCOPED_TRACE(name);
        {
            std::lock_guard lock(m);
            seen.clear();
        }
        command_thread.reset();
        after_thread.reset();
        // The call is over only once the work left for after the answer ran and let go
        // of what it held.
        table.dispatch(
            name, Json::object(), CommandContext{host, state},
            [&](Result<Json> r) { note(std::string("answer ") + (r ? "ok" : "failed")); },
            [&] { note("finished"); });
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30),
                                [&] { return !seen.empty() && seen.back() == "finished"; }));
        // A failed command drops the after work unrun: "gone" appears without "after".
        if (std::string(name).ends_with("_failing")) {
            EXPECT_EQ(seen, (std::vector<std::string>{"answer failed", "gone", "finished"}));
            continue;
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"answer ok", "after", "gone", "finished"}));
        // The after work ran on the same thread as the command body.
        EXPECT_EQ(after_thread, command_thread);
    }
    // Outside a command there is no answer to wait for: the work is dropped unrun.
    EXPECT_FALSE(answering());
    bool ran = false;
    // Registered while answering() is false, so it is discarded; the successful command that
    // follows does not pick it up.
    after_answer([&] { ran = true; });
    ASSERT_TRUE(call("sync_ok", Json::object()));
    EXPECT_FALSE(ran);
}

TEST_F(CommandTableTest, ExceptionsBecomeAnswers) {
    // The exception thrown from the body is caught and turned into an error answer that names the
    // command and carries what().
    table.add_sync("boom", [](CommandContext&, const Args&) -> Result<Json> { throw std::runtime_error("bad"); });
    auto r = call("boom", Json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "internal error in command `boom`: bad");
}

TEST_F(CommandTableTest, ACallThatNoThreadCanRunIsAnsweredWithAnError) {
    TaskRuntime runtime;
    // Every attempt to start a thread throws resource_unavailable_try_again, so nothing that needs
    // a new thread can run.
    runtime.set_thread_starter([](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    table.use_runtime(runtime);
    table.add_async("async_probe", [](CommandContext&, const Args&) -> Result<Json> { return 1; });
    table.add_sync(
        "waiting_probe", [](CommandContext&, const Args&) -> Result<Json> { return 2; },
        /*waits_for_init=*/true);
    // Neither row can answer inline in the usual way: the async row answers from a task and the
    // waiting row is held until the gate opens. With no thread available each is answered at once
    // with an error; only the prefix is compared, since the text after it comes from the
    // system_error.
    for (const char* name : {"async_probe", "waiting_probe"}) {
        SCOPED_TRACE(name);
        auto r = call(name, Json::object()); // answered at once, not left waiting
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(std::string("internal error in command `") + name +
                                          "`: No thread could be started to run the task: "))
            << r.error();
    }
}

} // namespace
} // namespace vh::app
