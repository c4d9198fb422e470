// The single-instance guard on a private session bus of its own.
#include "shell/single_instance.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/temp_dir.hpp"

// The process environment passed to posix_spawnp, so dbus-daemon starts with the test's own
// environment.
extern char** environ;

namespace vh::shell {
namespace {

// Each case drives claim_in_order with stubbed steps, then checks the order they were called in
// and the outcome. The object is always offered first. Any claim that does not make this process
// the Owner is followed by withdrawing the object. When the offer fails, the name is never
// claimed, and the outcome is Failed even though the stub would have answered Owner.
TEST(ClaimSteps, TheObjectIsOfferedBeforeTheNameIsClaimed) {
    struct Case {
        bool offered;
        NameClaim claim;
        std::vector<std::string> steps;
        NameClaim outcome;
    };
    const std::vector<Case> cases = {
        {true, NameClaim::Owner, {"offer", "claim"}, NameClaim::Owner},
        {true, NameClaim::TakenByAnother, {"offer", "claim", "withdraw"}, NameClaim::TakenByAnother},
        {true, NameClaim::Failed, {"offer", "claim", "withdraw"}, NameClaim::Failed},
        // Owning the name without the object would turn every second start away unanswered.
        {false, NameClaim::Owner, {"offer"}, NameClaim::Failed},
    };
    for (const auto& c : cases) {
        std::vector<std::string> steps;
        // Each lambda uses the comma operator: it records its step, then returns the case's canned
        // answer.
        NameClaim outcome = claim_in_order({
            .offer_object = [&] { return steps.push_back("offer"), c.offered; },
            .claim_name = [&] { return steps.push_back("claim"), c.claim; },
            .withdraw_object = [&] { steps.push_back("withdraw"); },
        });
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(outcome, c.outcome);
    }
}

// A dbus-daemon of the test's own, made the session bus for the test's duration.
class PrivateBusTest : public ::testing::Test {
  protected:
    static constexpr const char* bus_id = "net_vornhold2_test";
    static constexpr const char* name = "org.net_vornhold2_test.SingleInstance";

    // dbus-daemon prints its address on stdout, which goes into the pipe. The parent keeps only
    // the read end, and the child only the write end.
    void SetUp() override {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                        const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
        int err = posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent has already closed its write end. So if the daemon exits without printing,
        // the read loop below sees end of file and does not block forever.
        if (err != 0) {
            ::close(out[0]);
            // Reset so that TearDown does not signal a process that was never started.
            daemon_ = 0;
            GTEST_SKIP() << "dbus-daemon is not available";
        }
        std::string address;
        char c = 0;
        // Reads up to the first newline or end of file. An empty result fails the setup.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            address += c;
        ::close(out[0]);
        ASSERT_FALSE(address.empty());
        // For the test's lifetime, code that looks up the session bus is pointed at the private
        // daemon.
        env_ = std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address.c_str());
        // A separate connection, used only to ask the bus who owns the name. The flags make it
        // authenticate as a client and register with the bus as a message-bus connection.
        watcher_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_NE(watcher_, nullptr);
    }

    void TearDown() override {
        if (watcher_) g_object_unref(watcher_);
        // Stops the daemon, then reaps it so no zombie is left behind.
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
    }

    bool name_has_owner() {
        // Asks the bus daemon whether the name has an owner, with a 10-second timeout. A failed
        // call is recorded as a test failure, and the answer is then false.
        GVariant* reply = g_dbus_connection_call_sync(
            watcher_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
            nullptr);
        EXPECT_NE(reply, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    // A guard whose second starts are recorded.
    InstanceGuard recording_guard() {
        // Records the arguments of a second start. The second callback argument is ignored.
        return InstanceGuard(bus_id, [this](std::vector<std::string> argv, std::string) {
            seen_ = std::move(argv);
            called_ = true;
        });
    }

    // A second start from another thread, while this one serves the guard's main context;
    // answers the arguments the guard was called with.
    std::vector<std::string> second_start_reaches() {
        // call_owner blocks until the owner answers. The owner's handler runs only while this
        // thread iterates the default main context, so this thread polls without blocking until
        // the call returns or 30 seconds pass. If the handler never ran, the answer is an empty
        // vector.
        std::atomic<bool> done{false};
        std::thread second([&] {
            InstanceGuard::call_owner(bus_id, {"second", "--start"});
            done = true;
        });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, FALSE);
        second.join();
        return called_ ? seen_ : std::vector<std::string>{};
    }

    std::vector<std::string> seen_;
    std::atomic<bool> called_{false};
    pid_t daemon_ = 0;
    std::unique_ptr<test::ScopedEnv> env_;
    GDBusConnection* watcher_ = nullptr;
};

TEST_F(PrivateBusTest, ASecondStartFindsTheFirstAndIsAnswered) {
    InstanceGuard first = recording_guard();
    ASSERT_EQ(first.claim(), NameClaim::Owner);
    {
        // Any start delivered to this non-owner fails the test. Its scope ends before
        // second_start_reaches, so the start must still reach the first guard after the loser is
        // gone.
        InstanceGuard second(bus_id, [](std::vector<std::string>, std::string) { ADD_FAILURE(); });
        EXPECT_EQ(second.claim(), NameClaim::TakenByAnother);
    }
    EXPECT_EQ(second_start_reaches(), (std::vector<std::string>{"second", "--start"}));
}

TEST_F(PrivateBusTest, ARelaunchThatFailsTakesTheNameBack) {
    InstanceGuard guard = recording_guard();
    ASSERT_EQ(guard.claim(), NameClaim::Owner);
    bool free_while_spawning = false;
    // hand_over must free the name while the spawn callback runs, so a new process could claim it.
    // When the callback fails, its error is passed through and the name is claimed back.
    auto r = guard.hand_over([&]() -> Result<> {
        free_while_spawning = !name_has_owner();
        return fail("Failed to start the updated launcher.");
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to start the updated launcher.");
    EXPECT_TRUE(free_while_spawning);
    // A later start finds this launcher instead of opening a second one.
    EXPECT_TRUE(name_has_owner());
    // A guard with no callback of its own, here only to see the name taken again.
    InstanceGuard later(bus_id, {});
    EXPECT_EQ(later.claim(), NameClaim::TakenByAnother);
    EXPECT_EQ(second_start_reaches(), (std::vector<std::string>{"second", "--start"}));
}

TEST_F(PrivateBusTest, ARelaunchThatStartsLeavesTheNameToTheNewProcess) {
    InstanceGuard guard(bus_id, {});
    ASSERT_EQ(guard.claim(), NameClaim::Owner);
    bool free_while_spawning = false;
    // When the spawn succeeds, the name is not reclaimed, so the next guard becomes the Owner.
    ASSERT_TRUE(guard.hand_over([&]() -> Result<> {
        free_while_spawning = !name_has_owner();
        return {};
    }));
    EXPECT_TRUE(free_while_spawning);
    InstanceGuard next(bus_id, {});
    EXPECT_EQ(next.claim(), NameClaim::Owner);
}

// The error names the program in backquotes, and the OS error text with its number goes on a
// second line.
TEST(Relaunch, AProgramThatCannotStartIsNamedWithItsError) {
    test::TempDir tmp;
    auto program = (tmp / "not-a-program").string();
    test::write_text(program, "neither ELF nor script");
    ::chmod(program.c_str(), 0755);
    struct Case {
        std::string program;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {(tmp / "missing").string(), "No such file or directory (os error 2)"},
             {program, "Exec format error (os error 8)"},
         }) {
        auto r = SingleInstance::relaunch(c.program);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Failed to start the updated launcher `" + c.program + "`.\n" + c.error);
    }
}

} // namespace
} // namespace vh::shell
