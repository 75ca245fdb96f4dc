#pragma once

#include "shell/router.hpp"

namespace quillmere::shell {

// The page may ask to pin a demo version; no build supports one, whatever the value.
void define_demo_version_command(CommandRouter& router);

}  // namespace quillmere::shell
