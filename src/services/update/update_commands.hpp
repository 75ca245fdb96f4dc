// The self-update commands.
#pragma once

#include "bridge/router.hpp"

namespace quillmere::services {

void define_update_commands(bridge::CommandRouter& router);

}  // namespace quillmere::services
