#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/commands.hpp"
#include "app/core_commands.hpp"
#include "support/fake_host.hpp"

namespace vh::app {
namespace {

struct Answer {
    bool done = false;
    Result<Json> value = Json();
};

class CommandTableTest : public ::testing::Test {
protected:
    test::FakeHost host;
    State state;
    CommandTable table = make_command_table();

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
    EXPECT_EQ(*reader.required<std::int32_t>("e"), -2147483647 - 1);
    EXPECT_FALSE(reader.required<std::int32_t>("f"));
    auto list = Args("x", Json{{"l", Json::array({1, "2"})}}).required<std::vector<std::int32_t>>("l");
    EXPECT_EQ(list.error(), "invalid args `l` for command `x`: invalid type: string \"2\", expected i32");
}

TEST(ArgsTest, OptionalTreatsAbsentAndNullAlike) {
    Json args = {{"n", nullptr}, {"s", "x"}, {"extra", 1}};
    Args reader("enable_mod", args);
    EXPECT_EQ(*reader.optional<std::vector<std::string>>("missing"), std::nullopt);
    EXPECT_EQ(*reader.optional<std::vector<std::string>>("n"), std::nullopt);
    EXPECT_EQ(**reader.optional<std::string>("s"), "x");
}

TEST_F(CommandTableTest, BuiltInBodiesAnswerNull) {
    EXPECT_EQ(*call("webview_healthy", Json::object()), nullptr);
    EXPECT_EQ(*call("set_updating_launcher", Json::object()), nullptr);
    EXPECT_EQ(*call("set_updating_launcher", {{"ignored", 1}}), nullptr);
    EXPECT_TRUE(UPDATING_LAUNCHER.load());
    EXPECT_EQ(*call("get_os", Json::object()), "linux");
}

TEST_F(CommandTableTest, CancelTaskRaisesTheSharedFlag) {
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
        EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return answer.has_value(); }))
            << "answered from the empty state";
    }
    {
        auto lock = state.write_lock();
        state.inner().settings.initialized = true;
    }
    state.open_init_gate();
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return answer.has_value(); }));
    EXPECT_EQ(**answer, true);
}

TEST_F(CommandTableTest, SyncCommandsHeldBackBeforeInitRunLaterOnTheMainThread) {
    table.add_sync("peek", [](CommandContext& ctx, const Args&) -> Result<Json> {
        auto lock = ctx.state.read_lock();
        return ctx.state.inner().settings.download_location;
    }, /*waits_for_init=*/true);
    std::optional<Result<Json>> answer;
    table.dispatch("peek", Json::object(), CommandContext{host, state},
                   [&](Result<Json> r) { answer = std::move(r); });
    EXPECT_FALSE(answer.has_value());
    {
        auto lock = state.write_lock();
        state.inner().settings.download_location = "/games";
    }
    state.open_init_gate();
    for (int i = 0; i < 50 && !answer; ++i) host.drain_main(100);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(**answer, "/games");
}

TEST_F(CommandTableTest, ExceptionsBecomeAnswers) {
    table.add_sync("boom", [](CommandContext&, const Args&) -> Result<Json> { throw std::runtime_error("bad"); });
    auto r = call("boom", Json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "internal error in command `boom`: bad");
}

} // namespace
} // namespace vh::app
