// The shell's own commands that the page uses: event listen and unlisten, the folder picker, the link
// opener and the window-state facility. The permission tables decide first; these only run when admitted.
#pragma once

#include "shell/page_bridge.hpp"
#include "shell/window_state.hpp"

namespace quillmere::shell {

using bridge::App;
using bridge::ReplyHandle;

void add_shell_plugins(PageBridge& bridge, const WindowStateKeeper& keeper);

}  // namespace quillmere::shell
