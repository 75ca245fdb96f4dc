#pragma once

#include "bridge/router.hpp"

namespace quillmere::managed {

// The page may ask to pin a demo version; no build supports one, whatever the value.
void define_demo_version_command(bridge::CommandRouter& router);

}  // namespace quillmere::managed
