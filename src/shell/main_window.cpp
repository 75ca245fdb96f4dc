/*
 * Owns the GTK toplevel around the web view and turns requests to show, size, move or drag it into
 * GTK calls. Signals feed the state those calls read: a press on the view supplies what a drag
 * needs, and a state event updates the minimised flag. The physical methods work in device pixels
 * and convert with the whole scale factor, while the logical ones pass GTK's own units through.
 * Once GTK destroys the window the pointer is null, and calls that act on the window then report
 * failure or do nothing.
 */
#include "shell/main_window.hpp"

#include <cmath>

namespace quillmere::shell {

Window::Window(const shell::WindowConfig& config, WebKitWebView* view, const std::optional<shell::Icon>& icon)
    : label_(config.label), view_(view) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // A toplevel already belongs to GTK, so this adds a reference of our own, released in on_destroy
  // or in the destructor, whichever comes first.
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_decorated(window_, config.decorated);
  // The user cannot resize it: its minimum and maximum size are pinned to its size, and the presets move the
  // pins. (A window marked not resizable takes its content's natural size instead, which never shrinks.)
  pinned_ = !config.resizable;
  gtk_window_set_default_size(window_, config.width, config.height);
  pin_size(config.width, config.height);
  if (config.centred) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  const GdkRGBA background{config.background[0] / 255.0, config.background[1] / 255.0,
                           config.background[2] / 255.0, config.background[3] / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  // The view's background covers only the view, so the window gets the same colour through CSS,
  // without the alpha: 16, 32, 48 becomes #102030.
  GtkCssProvider* css = gtk_css_provider_new();
  char rule[96];
  std::snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }", config.background[0],
                config.background[1], config.background[2]);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  if (icon) {
    GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    // The last argument is the row stride: four bytes per RGBA pixel without padding, so a 32
    // pixel wide icon has rows of 128 bytes.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width,
                                                  icon->height, icon->width * 4);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

Window::~Window() {
  if (window_) {
    // The handlers hold a raw pointer to this object and GTK may keep the window alive after our
    // unref, so they must go first.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(window_);
  }
}

void Window::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  // Clearing the pointer after the unref keeps the destructor from releasing the same reference
  // again.
  g_signal_handlers_disconnect_by_data(w->window_, w);
  g_object_unref(w->window_);
  w->window_ = nullptr;
}

gboolean Window::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  // GTK reports a double click as an extra event of another type; only plain primary presses are
  // kept, each replacing the last.
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    static_cast<Window*>(self)->last_press_ =
        Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;  // the page still gets the press
}

gboolean Window::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // The event carries the whole new state, so the flag also follows changes made by the window
  // manager.
  static_cast<Window*>(self)->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

bool Window::show() {
  if (!window_) return false;
  gtk_widget_show_all(GTK_WIDGET(window_));
  return true;
}

bool Window::hide() {
  if (!window_) return false;
  gtk_widget_hide(GTK_WIDGET(window_));
  return true;
}

bool Window::minimize() {
  if (!window_) return false;
  gtk_window_iconify(window_);
  return true;
}

bool Window::unminimize() {
  if (!window_) return false;
  gtk_window_deiconify(window_);
  return true;
}

bool Window::focus() {
  if (!window_) return false;
  gtk_window_present_with_time(window_, gtk_get_current_event_time());
  return true;
}

std::optional<bool> Window::is_visible() const {
  if (!window_) return std::nullopt;
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

bool Window::start_dragging() {
  // The window manager takes the drag over from a real press, so without a recorded one there is
  // nothing to start from.
  if (!window_ || !last_press_) return false;
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button), last_press_->root_x,
                             last_press_->root_y, last_press_->time);
  return true;
}

int Window::scale() const {
  return window_ ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1;
}

std::expected<rules::MonitorInfo, Window::MonitorError> Window::monitor() const {
  if (!window_) return std::unexpected(MonitorError::query_failed);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (!display) return std::unexpected(MonitorError::query_failed);
  GdkMonitor* monitor = nullptr;
  // The GDK window is null until the widget is realised; then the primary monitor is tried, and
  // after it the first one, since a display may name no primary.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::unexpected(MonitorError::none);
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // GTK 3 knows only whole scale factors: physical = logical × scale.
  const int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
  // A work area of 1920×1040 at scale 2 gives 3840×2080. Negative sizes become 0 before the cast
  // to unsigned.
  return rules::MonitorInfo{{area.x * s, area.y * s, static_cast<std::uint32_t>(std::max(0, area.width) * s),
                             static_cast<std::uint32_t>(std::max(0, area.height) * s)},
                            static_cast<double>(s)};
}

void Window::pin_size(int width, int height) {
  if (!pinned_) return;
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

bool Window::set_physical_size(std::uint32_t width, std::uint32_t height) {
  if (!window_) return false;
  const auto s = static_cast<std::uint32_t>(scale());
  // The division drops the remainder, so 1281 at scale 2 gives 640, and the floor of 1 is there
  // because GTK refuses a size of 0.
  const int w = static_cast<int>(std::max<std::uint32_t>(1, width / s));
  const int h = static_cast<int>(std::max<std::uint32_t>(1, height / s));
  // GTK holds a resize within the size hints, so a pinned window would keep its old size if the
  // pins stayed.
  pin_size(w, h);
  gtk_window_resize(window_, w, h);
  return true;
}

bool Window::move_physical(std::int64_t x, std::int64_t y) {
  if (!window_) return false;
  const int s = scale();
  gtk_window_move(window_, static_cast<int>(x / s), static_cast<int>(y / s));
  return true;
}

std::optional<std::pair<int, int>> Window::position() const {
  if (!window_) return std::nullopt;
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return std::pair{x, y};
}

void Window::move_logical(int x, int y) {
  if (window_) gtk_window_move(window_, x, y);
}

}  // namespace quillmere::shell
