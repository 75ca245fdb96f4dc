#include "shell/window_commands.hpp"
#include "bridge/shell_codes.hpp"

#include "shell/main_window.hpp"
#include "shell/rules/window_preset.hpp"

namespace quillmere::shell {
namespace {

using Result = std::expected<void, std::string>;

Result failed() {
  return std::unexpected(std::string(bridge::shell_codes::window_operation_failed));
}

Result step(bool ok) {
  return ok ? Result{} : failed();
}

Result set_window_preset(Window& window, std::string_view preset) {
  // The monitor comes first, so a bad preset on a machine without a monitor answers "monitor-unavailable".
  auto monitor = window.monitor();
  if (!monitor) {
    return std::unexpected(std::string(monitor.error() == Window::MonitorError::none
                                           ? bridge::shell_codes::monitor_unavailable
                                           : bridge::shell_codes::window_operation_failed));
  }
  auto placement = rules::preset_placement(preset, *monitor);
  if (!placement) return std::unexpected(std::string(bridge::shell_codes::invalid_window_preset));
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

// The window shell's own window, or none when the caller is another kind of window.
static Window* as_shell_window(bridge::Window& caller) {
  return dynamic_cast<Window*>(&caller);
}

void define_window_commands(CommandRouter& router) {
  router.define<bridge::commands::hide_to_tray>([](bridge::Window& caller) -> Result {
    Window* window = as_shell_window(caller);
    if (!window) return failed();
    // Without a tray host the hidden window could not be brought back, so it only goes to the task bar.
    if (window->tray_host_available && !window->tray_host_available()) return step(window->minimize());
    return step(window->hide());
  });
  router.define<bridge::commands::restore_window>([](bridge::Window& caller) -> Result {
    Window* window = as_shell_window(caller);
    return window ? restore_window(*window) : failed();
  });
  router.define<bridge::commands::minimize_window>([](bridge::Window& caller) -> Result {
    Window* window = as_shell_window(caller);
    return window ? step(window->minimize()) : failed();
  });
  router.define<bridge::commands::start_dragging>([](bridge::Window& caller) -> Result {
    Window* window = as_shell_window(caller);
    return window ? step(window->start_dragging()) : failed();
  });
  router.define<bridge::commands::set_window_preset>(
      [](bridge::Window& caller, std::string preset) -> Result {
        Window* window = as_shell_window(caller);
        return window ? set_window_preset(*window, preset) : failed();
      });
}

}  // namespace quillmere::shell
