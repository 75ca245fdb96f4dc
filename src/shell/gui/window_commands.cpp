#include "shell/gui/window_commands.hpp"

#include "shell/gui/main_window.hpp"
#include "shell/rules/window_preset.hpp"

namespace quillmere::shell::gui {
namespace {

using Result = std::expected<void, std::string>;

Result failed() {
  return std::unexpected(std::string("window-operation-failed"));
}

Result step(bool ok) {
  return ok ? Result{} : failed();
}

Result set_window_preset(Window& window, std::string_view preset) {
  // The monitor comes first, so a bad preset on a machine without a monitor answers "monitor-unavailable".
  auto monitor = window.monitor();
  if (!monitor) {
    return std::unexpected(std::string(
        monitor.error() == Window::MonitorError::none ? "monitor-unavailable" : "window-operation-failed"));
  }
  auto placement = rules::preset_placement(preset, *monitor);
  if (!placement) return std::unexpected(std::string("invalid-window-preset"));
  if (!window.set_physical_size(placement->width, placement->height)) return failed();
  if (!window.move_physical(placement->x, placement->y)) return failed();
  return {};
}

}  // namespace

Result restore_window(Window& window) {
  if (!window.show()) return failed();
  if (!window.unminimize()) return failed();
  return step(window.focus());
}

void define_window_commands(CommandRouter& router) {
  router.define<commands::hide_to_tray>([](Window& window) {
    // Without a tray host the hidden window could not be brought back, so it only goes to the task bar.
    if (window.tray_host_available && !window.tray_host_available()) return step(window.minimize());
    return step(window.hide());
  });
  router.define<commands::restore_window>([](Window& window) { return restore_window(window); });
  router.define<commands::minimize_window>([](Window& window) { return step(window.minimize()); });
  router.define<commands::start_dragging>([](Window& window) { return step(window.start_dragging()); });
  router.define<commands::set_window_preset>(
      [](Window& window, std::string preset) { return set_window_preset(window, preset); });
}

}  // namespace quillmere::shell::gui
