// The title of the active window of the desktop, when that window belongs to a given process. On Windows
// this is the foreground window, read only when its owner is the process. On Linux this reads the X display
// named by DISPLAY (the root's _NET_ACTIVE_WINDOW, its _NET_WM_PID and _NET_WM_NAME, or WM_NAME); without a
// display, or on a desktop that does not publish the active window, there is no title.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quillmere::platform {

class ForegroundWindow {
 public:
  virtual ~ForegroundWindow() = default;
  // The active window's title (UTF-8) when the window's process is `pid`.
  [[nodiscard]] virtual std::optional<std::string> title_of(int pid) = 0;
};

// One connection of its own (never the window toolkit's); a reader that always answers none when no
// display can be opened.
[[nodiscard]] std::unique_ptr<ForegroundWindow> open_foreground_window();

}  // namespace quillmere::platform
