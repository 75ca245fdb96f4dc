// The launcher's window: a frameless GTK window holding the web view. Every member runs on the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "bridge/window.hpp"
#include "shell/app_context.hpp"
#include "shell/rules/window_preset.hpp"

namespace quillmere::shell {

class Window : public bridge::Window {
 public:
  Window(const shell::WindowConfig& config, WebKitWebView* view, const std::optional<shell::Icon>& icon);
  ~Window();

  const std::string& label() const { return label_; }
  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Each answers false when the window can no longer do it (it has been destroyed).
  bool show();
  bool hide();
  bool minimize();
  bool unminimize();
  bool focus();
  std::optional<bool> is_visible() const;
  bool is_minimized() const { return minimized_; }
  bool start_dragging();

  enum class MonitorError { query_failed, none };
  // The work area and scale of the window's monitor, or of the primary one when the window has none; in
  // physical pixels.
  std::expected<rules::MonitorInfo, MonitorError> monitor() const;
  bool set_physical_size(std::uint32_t width, std::uint32_t height);
  bool move_physical(std::int64_t x, std::int64_t y);
  // Position in logical pixels, for the window-state file.
  std::optional<std::pair<int, int>> position() const;
  void move_logical(int x, int y);

  // Whether a tray host can show the icon; without one, hiding to the tray only minimises.
  std::function<bool()> tray_host_available;

 private:
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  int scale() const;
  void pin_size(int width, int height);

  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool minimized_ = false;
  bool pinned_ = false;
  // The last primary press on the page: a native drag starts from it when the page asks.
  struct Press {
    guint button;
    gint root_x, root_y;
    guint32 time;
  };
  std::optional<Press> last_press_;
};

}  // namespace quillmere::shell
