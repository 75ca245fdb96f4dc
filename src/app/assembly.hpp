// The program's assembly: the shared states registered at start-up and every command body attached to the
// router. The window program and the headless runner both start from here, so they run the same core.
#pragma once

#include "bridge/app.hpp"
#include "bridge/router.hpp"

namespace quillmere::app {

// Registers the shared states, in their fixed order.
void register_states(bridge::App& app);

// Attaches the body of every command the core implements.
void define_commands(bridge::CommandRouter& router);

}  // namespace quillmere::app
