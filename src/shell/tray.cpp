/*
 * Shows one tray icon in one of two ways and passes its left click to a single callback. The
 * constructor asks GLib to own a bus name and to watch for the StatusNotifier watcher; the answers
 * arrive later as callbacks from the main loop. Once the bus is there, the item object is exported
 * and registered with the watcher. If registration fails, the name is lost or the watcher goes
 * away, a GtkStatusIcon takes over. The callbacks hold the Tray as a raw pointer, so the
 * destructor has to withdraw them.
 */
#include "shell/tray.hpp"

#include <unistd.h>

namespace quillmere::shell {
namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

// GDBus accepts only the members listed here. A property added to the list also needs a branch of
// the same type in on_get_property, or reading it ends in the unknown-property error.
constexpr const char* introspection_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// With no child to take the type from, the element type has to be given.
GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// data is the address of the Tray's on_left_click_, so this handler may not outlive the Tray.
// Returning TRUE ends the handling of the event here.
gboolean on_status_icon_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_RELEASE && event->button == GDK_BUTTON_PRIMARY) {
    (*static_cast<std::function<void()>*>(data))();
  }
  return TRUE;
}

}  // namespace

Tray::Tray(std::string id, std::string tooltip, const std::optional<Icon>& icon,
           std::function<void()> on_left_click)
    : id_(std::move(id)),
      tooltip_(std::move(tooltip)),
      icon_(icon),
      on_left_click_(std::move(on_left_click)) {
  introspection_ = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
  // Process 4711 asks for org.kde.StatusNotifierItem-4711-1; a second Tray in the same process
  // would ask for the same name.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  own_id_ = g_bus_own_name(G_BUS_TYPE_SESSION, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                           on_bus_acquired, nullptr, on_name_lost, this, nullptr);
  watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                               on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

// The watch ends first so that no new registration starts during the teardown, and the object is
// unregistered while the connection is still held. Some ids and pointers are still unset if the
// bus never answered, hence the checks.
Tray::~Tray() {
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (object_id_ && connection_) g_dbus_connection_unregister_object(connection_, object_id_);
  if (own_id_) g_bus_unown_name(own_id_);
  if (connection_) g_object_unref(connection_);
  if (introspection_) g_dbus_node_info_unref(introspection_);
  use_status_icon(false);
}

bool Tray::host_available() const {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (status_icon_ && gtk_status_icon_is_embedded(status_icon_)) return true;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return registered_ && host_registered_;
}

void Tray::on_bus_acquired(GDBusConnection* connection, const gchar*, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  tray->connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  // No property setter is given, because the interface declares every property as read-only.
  static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
  tray->object_id_ = g_dbus_connection_register_object(
      connection, item_path, tray->introspection_->interfaces[0], &vtable, tray, nullptr, nullptr);
  tray->register_with_watcher();
}

void Tray::on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
  // No session bus, or the name is taken: the X tray is the only way left.
  static_cast<Tray*>(self)->use_status_icon(true);
}

// The watcher may appear before or after the bus callback. If it comes first,
// register_with_watcher finds no connection and returns, and on_bus_acquired registers the item
// later; if it starts or restarts afterwards, this call does it.
void Tray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  static_cast<Tray*>(self)->register_with_watcher();
}

void Tray::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  tray->registered_ = false;
  tray->host_registered_ = false;
  tray->use_status_icon(true);
}

void Tray::register_with_watcher() {
  if (!connection_ || !object_id_) return;
  GError* error = nullptr;
  // Blocks the calling thread for up to two seconds, and the host query below for up to two more.
  // NO_AUTO_START keeps the call from launching a watcher that is not running.
  GVariant* r =
      g_dbus_connection_call_sync(connection_, watcher_name, watcher_path, watcher_name,
                                  "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  if (!r) {
    g_clear_error(&error);
    use_status_icon(true);
    return;
  }
  g_variant_unref(r);
  registered_ = true;
  GVariant* host = g_dbus_connection_call_sync(
      connection_, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  host_registered_ = true;  // a watcher that cannot tell is taken at its word
  if (host) {
    GVariant* inner = nullptr;
    g_variant_get(host, "(v)", &inner);
    // Only a boolean answer replaces the assumed true; after a failed call or with another type it
    // stays.
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) host_registered_ = g_variant_get_boolean(inner);
    g_variant_unref(inner);
    g_variant_unref(host);
  }
  g_clear_error(&error);
  use_status_icon(false);
}

// Repeated calls with the same value change nothing, because each branch checks status_icon_
// first, so callers need not know the current state.
void Tray::use_status_icon(bool on) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (on && !status_icon_) {
    status_icon_ = gtk_status_icon_new();
    if (icon_) {
      // g_bytes_new copies the pixels. Each row is taken as width × 4 bytes of RGBA without
      // padding, which is the row stride passed below.
      GBytes* bytes = g_bytes_new(icon_->rgba.data(), icon_->rgba.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon_->width,
                                                    icon_->height, icon_->width * 4);
      gtk_status_icon_set_from_pixbuf(status_icon_, pixbuf);
      g_object_unref(pixbuf);
      g_bytes_unref(bytes);
    }
    gtk_status_icon_set_tooltip_text(status_icon_, tooltip_.c_str());
    gtk_status_icon_set_title(status_icon_, tooltip_.c_str());
    g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(on_status_icon_release),
                     &on_left_click_);
    gtk_status_icon_set_visible(status_icon_, TRUE);
  } else if (!on && status_icon_) {
    gtk_status_icon_set_visible(status_icon_, FALSE);
    g_object_unref(status_icon_);
    status_icon_ = nullptr;
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void Tray::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  // The left click of the item; the secondary click, the menu request and scrolling do nothing.
  if (g_strcmp0(method, "Activate") == 0) static_cast<Tray*>(self)->on_left_click_();
  // Every method gets an empty reply, even one that does nothing, so the caller is not left
  // waiting for a timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* Tray::pixmaps() const {
  if (!icon_) return empty_pixmaps();
  // ARGB32 in network byte order, as the StatusNotifierItem protocol wants it.
  std::vector<std::uint8_t> argb(icon_->rgba.size());
  // A pixel stored as 10 20 30 FF goes out as FF 10 20 30. The bound on i + 3 leaves an incomplete
  // last pixel at zero instead of reading past the end.
  for (std::size_t i = 0; i + 3 < icon_->rgba.size(); i += 4) {
    argb[i] = icon_->rgba[i + 3];
    argb[i + 1] = icon_->rgba[i];
    argb[i + 2] = icon_->rgba[i + 1];
    argb[i + 3] = icon_->rgba[i + 2];
  }
  // The array copies argb, so the local vector may go. The new variants are floating and each is
  // taken over by the one built around it, so none is unreferenced here.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* one = g_variant_new("(ii@ay)", icon_->width, icon_->height, bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

GVariant* Tray::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* property, GError** error, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const std::string_view p = property;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(tray->id_.c_str());
  if (p == "Title") return g_variant_new_string(tray->tooltip_.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (p == "IconPixmap") return tray->pixmaps();
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
  if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tray->tooltip_.c_str(), "");
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // An object path cannot be empty, so the item names a path at which the Tray registers nothing.
  if (p == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace quillmere::shell
