#include "shell/single_instance.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace vh::shell {
namespace {

constexpr const char* interface_name = "org.SingleInstance.DBus";
std::string well_known_name;
GDBusConnection* owner_connection = nullptr;
SingleInstance::Callback callback;

const char* introspection_xml = R"(<node>
  <interface name="org.SingleInstance.DBus">
    <method name="ExecuteCallback">
      <arg type="as" name="argv" direction="in"/>
      <arg type="s" name="cwd" direction="in"/>
    </method>
  </interface>
</node>)";

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "ExecuteCallback") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "unknown method");
        return;
    }
    std::vector<std::string> argv;
    const gchar* cwd = "";
    GVariantIter* iter = nullptr;
    g_variant_get(params, "(as&s)", &iter, &cwd);
    const gchar* arg = nullptr;
    while (g_variant_iter_next(iter, "&s", &arg)) argv.emplace_back(arg);
    g_variant_iter_free(iter);
    if (callback) callback(std::move(argv), cwd);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {nullptr}};

std::string current_dir() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    return ec ? std::string() : p.string();
}

[[noreturn]] void hand_over_and_exit(const std::string& object_path, const std::vector<std::string>& argv) {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    GDBusConnection* conn = nullptr;
    if (address) {
        conn = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        g_free(address);
    }
    if (conn) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        for (const auto& a : argv) g_variant_builder_add(&b, "s", a.c_str());
        GVariant* reply = g_dbus_connection_call_sync(conn, well_known_name.c_str(), object_path.c_str(),
                                                      interface_name, "ExecuteCallback",
                                                      g_variant_new("(ass)", &b, current_dir().c_str()), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }
    std::fflush(stdout);
    _exit(0);
}

} // namespace

void SingleInstance::start(const std::string& bus_id, std::vector<std::string> argv, Callback on_second_start) {
    well_known_name = "org." + bus_id + ".SingleInstance";
    std::string object_path = "/org/" + bus_id + "/SingleInstance";
    callback = std::move(on_second_start);

    GError* err = nullptr;
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!conn) {
        g_clear_error(&err);
        return; // no session bus: run without the guard
    }
    GVariant* reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", well_known_name.c_str(), 0x4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    if (!reply) {
        g_clear_error(&err);
        return;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result == 3 /* EXISTS */) hand_over_and_exit(object_path, argv);
    if (result != 1 && result != 4) return; // neither owner nor already owner

    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
    g_dbus_connection_register_object(conn, object_path.c_str(), info->interfaces[0], &vtable, nullptr, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(info);
    owner_connection = conn; // kept for the life of the process
}

void SingleInstance::release() {
    if (!owner_connection) return;
    GVariant* reply = g_dbus_connection_call_sync(
        owner_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", well_known_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_dbus_connection_flush_sync(owner_connection, nullptr, nullptr);
}

} // namespace vh::shell
