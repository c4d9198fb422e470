// Revealing folders when the desktop's file manager takes the call and never answers.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mods_fixture.hpp"

// Passed to posix_spawnp so the daemon inherits the test process's environment.
extern char** environ;

namespace vh::test {
namespace {

using namespace std::chrono_literals;

// A dbus-daemon of the test's own, made the session bus, on which a file manager owns
// its name and takes every ShowItems call without ever answering it.
class SilentFileManager {
  public:
    // Starts the daemon, reads its bus address, points the session bus variable at it and starts
    // the serving thread; if anything fails early, ready_ stays false and the test skips.
    SilentFileManager() {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The daemon's standard output becomes the pipe's write end, and its copy of the read end
        // is closed.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                        const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
        int err = posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (err != 0) {
            ::close(out[0]);
            // Reset so that the destructor does not signal a process that was never spawned.
            daemon_ = 0;
            return;
        }
        char c = 0;
        // Reads one byte at a time up to the first newline: only the address line, without the
        // newline.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            address_ += c;
        ::close(out[0]);
        // Kept for the object's lifetime, so the code under test reaches this daemon on its
        // session-bus calls.
        env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
        // A context of its own, made the serving thread's default in serve, so the bus callbacks
        // run on that thread's loop.
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<bool> owned;
        auto ready = owned.get_future();
        server_ = std::thread([this, &owned] { serve(owned); });
        // ready_ is true only if serve reports owning the name within 30 seconds.
        ready_ = ready.wait_for(30s) == std::future_status::ready && ready.get();
    }

    // The loop is stopped and the thread joined before loop and context are released; joining is
    // what answers the held calls and closes the connection. The daemon is terminated and reaped
    // last.
    ~SilentFileManager() {
        if (loop_) {
            g_main_loop_quit(loop_);
            if (server_.joinable()) server_.join();
            g_main_loop_unref(loop_);
            g_main_context_unref(context_);
        }
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
    }

    bool ready() const { return ready_; }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void serve(std::promise<bool>& owned) {
        // Pushed before connecting, so the connection dispatches method calls into context_, which
        // loop_ runs.
        g_main_context_push_thread_default(context_);
        // Connects as a message-bus client to the address the daemon printed.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        bool ok = false;
        std::vector<GDBusMethodInvocation*> unanswered;
        if (bus) {
            // Declares only ShowItems, with a string-array argument and a string argument.
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
                "</method></interface></node>",
                nullptr);
            // Only the method handler is set; the property getter and setter are null.
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                   GDBusMethodInvocation* invocation, gpointer user) {
                    auto* self = static_cast<SilentFileManager*>(user);
                    const gchar** uris = nullptr;
                    const gchar* startup = nullptr;
                    // "^a&s" gives an array of strings borrowed from params, so only the array
                    // itself is freed below.
                    g_variant_get(params, "(^a&s&s)", &uris, &startup);
                    {
                        std::lock_guard lock(self->mutex_);
                        // Records the first URI only, or an empty string when none came.
                        self->calls_.push_back(uris && uris[0] ? uris[0] : "");
                    }
                    g_free(uris);
                    // Storing the invocation without replying leaves the caller waiting until its
                    // own timeout.
                    self->held_.push_back(invocation); // never answered
                },
                nullptr,
                nullptr,
                {}};
            guint id = g_dbus_connection_register_object(
                bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this, nullptr, nullptr);
            // Flag 4 refuses to wait in line for the name; the call waits at most 10000 ms.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
            if (reply) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                // A reply of 1 means this connection became the primary owner, and the object must
                // also have registered.
                ok = id != 0 && result == 1; // primary owner
                g_variant_unref(reply);
            }
            g_dbus_node_info_unref(node);
        }
        // Unblocks the constructor with the outcome before the loop starts.
        owned.set_value(ok);
        // The loop runs only after ownership succeeded, until the destructor quits it.
        if (ok) g_main_loop_run(loop_);
        // Each held call gets an error reply once the loop has ended.
        for (auto* invocation : held_)
            g_dbus_method_invocation_return_dbus_error(invocation, "org.test.Gone", "gone");
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(context_);
    }

    // Stays 0 unless posix_spawnp succeeded.
    pid_t daemon_ = 0;
    std::string address_;
    std::unique_ptr<ScopedEnv> env_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread server_;
    bool ready_ = false;
    std::mutex mutex_;
    // Guarded by mutex_: written on the serving thread, read by calls().
    std::vector<std::string> calls_;
    std::vector<GDBusMethodInvocation*> held_; // touched on the server thread only
};

class RevealTest : public ModsFixture {
  protected:
    // No application is registered for folders, so the fallback fails instead of opening one.
    ScopedEnv data_dirs{"XDG_DATA_DIRS", (tmp.path() / "no-apps").c_str()};
    // Both data folders point at the same path, so folder handlers are looked up there alone.
    ScopedEnv data_home{"XDG_DATA_HOME", (tmp.path() / "no-apps").c_str()};
};

// A name owner that never answers ShowItems must neither block the dispatching thread nor keep
// either reveal command waiting near the bus timeout.
TEST_F(RevealTest, AFileManagerThatNeverAnswersNeitherHoldsTheWindowNorTheCallForLong) {
    SilentFileManager manager;
    if (!manager.ready()) GTEST_SKIP() << "no private session bus (dbus-daemon missing?)";
    // Both folders exist, so the two reveals get as far as the file manager call.
    stdfs::create_directories(mod_dir("m1"));
    stdfs::create_directories(game_dir());

    const auto start = std::chrono::steady_clock::now();
    // Dispatched as the page would dispatch it; the handle is checked before and after its answer
    // arrives.
    auto mod =
        start_command(table, host, state, "reveal_mod_folder", {{"profile", "latest"}, {"modId", "m1"}});
    // Answered from a worker: the dispatching (main) thread is back at once.
    EXPECT_FALSE(mod->ready());
    auto answer = mod->wait(host, 60000);
    // The call is given up well before the bus's own 25-second default (a generous bound,
    // not a speed goal); the fallback then has no application to open the folder with.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    // The answer must be something other than the fail value with the test's own timeout text.
    EXPECT_NE(answer, fail("test: no answer in time"));

    const auto game_start = std::chrono::steady_clock::now();
    // The game folder reveal, run through the fixture's direct call path instead.
    auto game = call("reveal_folder", {{"appName", "Vornhold 2"}, {"profile", "latest"}});
    EXPECT_LT(std::chrono::steady_clock::now() - game_start, 20s);
    EXPECT_NE(game, fail("test: no answer in time"));

    auto calls = manager.calls();
    // Exactly one ShowItems call per reveal.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].ends_with("/mods/latest/m1")) << calls[0];
    // "%20" is the URI encoding of a space.
    EXPECT_TRUE(calls[1].ends_with("/Vornhold%202%20CE")) << calls[1]; // the install folder
}

} // namespace
} // namespace vh::test
