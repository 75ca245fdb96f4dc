// The window commands of the page's own title bar: hide to the tray, restore, minimise, drag and the size
// presets. They act on the window whose page called them and run on the main thread.
#pragma once

#include <expected>
#include <string>

#include "bridge/router.hpp"

namespace quillmere::shell {

using bridge::CommandRouter;
class Window;

// Show, unminimise, focus; stops at the first step that fails. Also what the tray's click does.
[[nodiscard]] std::expected<void, std::string> restore_window(Window& window);

void define_window_commands(CommandRouter& router);

}  // namespace quillmere::shell
