// A stand-in for the desktop's tray: owns org.kde.StatusNotifierWatcher on the session bus, says a host is
// present, and prints "registered <service>" for every item that registers, so a test can click it.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// GDBus checks incoming calls against this description, so the handlers below see the methods,
// argument types and properties declared here and nothing else.
constexpr const char* xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// Holds the latest registered service; a second registration replaces the first, so the item list
// has at most one entry.
std::string items_joined;

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    // `&s` lends a pointer into `parameters`: it must not be freed and is valid as long as the
    // variant, which is why the service is copied into a std::string below.
    g_variant_get(parameters, "(&s)", &service);
    std::printf("registered %s %s\n", service, sender);
    // Output to a pipe is fully buffered, so without the flush a waiting test would not see the
    // line.
    std::fflush(stdout);
    items_joined = service;
  }
  // Neither method has a return value; the null stands for an empty reply. Both get one, so a host
  // registration succeeds without any other effect.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer) {
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // What remains is RegisteredStatusNotifierItems. The explicit length 0 makes an empty array
  // before the first registration, where the null-terminated form would give one empty string.
  const gchar* items[] = {items_joined.c_str(), nullptr};
  return g_variant_new_strv(items, items_joined.empty() ? 0 : 1);
}

}  // namespace

int main() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  // Static storage lets the lambda below use the table without capturing it; a capturing lambda
  // could not become the plain function pointer GLib takes.
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  // GLib calls the first callback when the bus is connected, before it asks for the name. The
  // object is therefore registered by the time "ready" is printed, and a test that waits for that
  // line can register at once.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* connection, const gchar*, gpointer data) {
        g_dbus_connection_register_object(connection, "/StatusNotifierWatcher",
                                          static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable, nullptr,
                                          nullptr, nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("name lost\n");
        std::fflush(stdout);
      },
      info, nullptr);
  // Nothing quits the loop, so the process runs until it is killed.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
