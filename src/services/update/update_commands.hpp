// The self-update commands, and the shared state that keeps installs one at a time.
#pragma once

#include "bridge/router.hpp"

namespace quillmere::services {

void register_update_operation(bridge::App& app);
void define_update_commands(bridge::CommandRouter& router);

}  // namespace quillmere::services
