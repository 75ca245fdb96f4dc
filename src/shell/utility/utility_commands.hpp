// The shell's utility commands: the preferred interface languages, opening a project's page on a
// code-hosting host, and the graphics settings page.
#pragma once

#include "bridge/router.hpp"

namespace quillmere::shell::utility {

using bridge::CommandRouter;

void define_utility_commands(CommandRouter& router);

}  // namespace quillmere::shell::utility
