// The tray icon "launcher-tray": a StatusNotifierItem on the session bus where a watcher runs (KDE, XFCE,
// GNOME with the AppIndicator extension), and a GtkStatusIcon in the X tray otherwise. Only a left click
// (SNI Activate, or the release of the first button) does anything; the icon has no menu.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/app_context.hpp"

namespace quillmere::shell {

class Tray {
 public:
  Tray(std::string id, std::string tooltip, const std::optional<Icon>& icon,
       std::function<void()> on_left_click);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether some host shows the icon, so that a hidden window can be brought back through it.
  bool host_available() const;

 private:
  static void on_bus_acquired(GDBusConnection* connection, const gchar* name, gpointer self);
  static void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection* connection, const gchar* name, const gchar* owner,
                                  gpointer self);
  static void on_watcher_vanished(GDBusConnection* connection, const gchar* name, gpointer self);
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer self);
  void register_with_watcher();
  void use_status_icon(bool on);
  GVariant* pixmaps() const;

  std::string id_, tooltip_, bus_name_;
  std::optional<Icon> icon_;
  std::function<void()> on_left_click_;
  guint own_id_ = 0, watch_id_ = 0, object_id_ = 0;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* introspection_ = nullptr;
  bool registered_ = false;       // the watcher accepted the item
  bool host_registered_ = false;  // the watcher reports a host that shows items
  GtkStatusIcon* status_icon_ = nullptr;
};

}  // namespace quillmere::shell
