/*
 * Keeps one launcher per session over the D-Bus session bus. InstanceGuard opens its own
 * connection, registers an object that answers "ExecuteCallback", then requests the well-known
 * name without queueing; claim_in_order withdraws the object when the name is not obtained.
 * SingleInstance::start keeps the one process-wide guard in `guard`: the owner holds it for the
 * process's life, a second start forwards its argv and working directory to the owner and exits,
 * and a bus failure leaves the process unguarded. relaunch hands the name to a newly spawned
 * program and claims it back if the spawn fails.
 */
#include "shell/single_instance.hpp"

#include <gio/gio.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/error.hpp"

// Passed to posix_spawn so that the relaunched program inherits this process's environment.
extern char** environ;

namespace vh::shell {
namespace {

// Must match the interface name in introspection_xml, because call_owner addresses the method
// through it.
constexpr const char* interface_name = "org.SingleInstance.DBus";

// Bus daemon answers to RequestName.
constexpr guint32 primary_owner = 1, exists = 3, already_owner = 4;
// With this flag, RequestName never queues this connection behind the current owner; it answers 3
// instead, which request_name maps to TakenByAnother.
constexpr guint32 do_not_queue = 0x4;

const char* introspection_xml = R"(<node>
  <interface name="org.SingleInstance.DBus">
    <method name="ExecuteCallback">
      <arg type="as" name="argv" direction="in"/>
      <arg type="s" name="cwd" direction="in"/>
    </method>
  </interface>
</node>)";

// `data` is the guard's callback_, given at registration, so the guard must outlive the
// registration; the destructor unregisters first.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    if (g_strcmp0(method, "ExecuteCallback") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "unknown method");
        return;
    }
    std::vector<std::string> argv;
    const gchar* cwd = "";
    GVariantIter* iter = nullptr;
    // "&s" borrows cwd from params without copying, so it is valid only during this call; the
    // callback's std::string parameter takes its own copy.
    g_variant_get(params, "(as&s)", &iter, &cwd);
    const gchar* arg = nullptr;
    while (g_variant_iter_next(iter, "&s", &arg))
        argv.emplace_back(arg);
    g_variant_iter_free(iter);
    const auto& callback = *static_cast<InstanceGuard::Callback*>(data);
    // An empty callback still gets an empty reply, so the caller's synchronous call returns
    // instead of waiting out its timeout.
    if (callback) callback(std::move(argv), cwd);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {nullptr}};

std::string current_dir() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    // Empty when the current directory cannot be determined, for example when it was removed; the
    // owner then receives "" as cwd.
    return ec ? std::string() : p.string();
}

// A connection of its own to the session bus (none without one).
GDBusConnection* connect_to_session_bus() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return nullptr;
    // The message-bus flag makes GIO register with the bus, so the connection gets a unique name
    // and can own well-known names.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return conn;
}

// Reset by start when the claim fails, so relaunch then spawns directly.
std::unique_ptr<InstanceGuard> guard;

} // namespace

NameClaim claim_in_order(const ClaimSteps& steps) {
    // When offering fails, neither claim_name nor withdraw_object runs.
    if (!steps.offer_object()) return NameClaim::Failed;
    NameClaim claim = steps.claim_name();
    // Both TakenByAnother and Failed remove the object, so it never stays on the bus without the
    // name.
    if (claim != NameClaim::Owner) steps.withdraw_object();
    return claim;
}

InstanceGuard::InstanceGuard(const std::string& bus_id, Callback on_second_start)
    : name_("org." + bus_id + ".SingleInstance"), object_path_("/org/" + bus_id + "/SingleInstance"),
      callback_(std::move(on_second_start)) {}

InstanceGuard::~InstanceGuard() {
    // Nothing to release when claim never connected.
    if (!connection_) return;
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

NameClaim InstanceGuard::request_name() {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name_.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    if (!reply) return NameClaim::Failed;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result == exists) return NameClaim::TakenByAnother;
    // 1 and 4 both count as ownership (4 when this connection already holds the name, as on the
    // reclaim in hand_over); a failed call or any other code is Failed.
    return result == primary_owner || result == already_owner ? NameClaim::Owner : NameClaim::Failed;
}

NameClaim InstanceGuard::claim() {
    // A repeated claim reuses the existing connection.
    if (!connection_) connection_ = connect_to_session_bus();
    if (!connection_) return NameClaim::Failed;
    NameClaim claim = claim_in_order({
        .offer_object =
            [&] {
                GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
                registration_ =
                    g_dbus_connection_register_object(connection_, object_path_.c_str(), info->interfaces[0],
                                                      &vtable, &callback_, nullptr, nullptr);
                g_dbus_node_info_unref(info);
                return registration_ != 0;
            },
        .claim_name = [&] { return request_name(); },
        .withdraw_object =
            [&] {
                if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
                registration_ = 0;
            },
    });
    // owner_ decides whether hand_over releases the name before spawning.
    owner_ = claim == NameClaim::Owner;
    return claim;
}

Result<> InstanceGuard::hand_over(const std::function<Result<>()>& spawn) {
    // Without the name there is nothing to release or reclaim.
    if (!owner_) return spawn();
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // The reply is not checked: a release that fails or times out after 5 s still goes on to
    // spawn.
    if (reply) g_variant_unref(reply);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    auto started = spawn();
    // Claimed back, so that later starts find this launcher instead of opening another.
    if (!started) owner_ = request_name() == NameClaim::Owner;
    return started;
}

// Errors are not reported: without a bus this returns at once, and a failed or timed-out call (10
// s) returns too, so start exits either way.
void InstanceGuard::call_owner(const std::string& bus_id, const std::vector<std::string>& argv) {
    GDBusConnection* conn = connect_to_session_bus();
    if (!conn) return;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& a : argv)
        g_variant_builder_add(&b, "s", a.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        conn, ("org." + bus_id + ".SingleInstance").c_str(), ("/org/" + bus_id + "/SingleInstance").c_str(),
        interface_name, "ExecuteCallback", g_variant_new("(ass)", &b, current_dir().c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
}

void SingleInstance::start(const std::string& bus_id, std::vector<std::string> argv,
                           Callback on_second_start) {
    guard = std::make_unique<InstanceGuard>(bus_id, std::move(on_second_start));
    switch (guard->claim()) {
    case NameClaim::Owner:
        return; // kept for the life of the process
    case NameClaim::TakenByAnother:
        InstanceGuard::call_owner(bus_id, argv);
        // _exit skips stdio flushing, atexit handlers and static destructors, including guard's,
        // so buffered output is flushed here first.
        std::fflush(stdout);
        _exit(0);
    case NameClaim::Failed:
        // Failed also covers a refused RequestName or a failed object registration with the bus
        // present.
        guard.reset(); // no session bus: run without the guard
        return;
    }
}

Result<> SingleInstance::relaunch(const std::string& program) {
    auto spawn = [&]() -> Result<> {
        std::string path = program;
        // The new launcher gets only its own path as argv; path is a copy because posix_spawn
        // takes non-const char*.
        char* argv[] = {path.data(), nullptr};
        pid_t pid = 0;
        // posix_spawn returns an error number rather than setting errno; that number is passed on
        // to enrich_io_error.
        if (int err = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ); err != 0) {
            return fail(enrich_io_error("Failed to start the updated launcher `" + program + "`.", err));
        }
        return {};
    };
    return guard ? guard->hand_over(spawn) : spawn();
}

} // namespace vh::shell
