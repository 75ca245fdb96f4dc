// The usage-telemetry command.
#pragma once

#include "bridge/router.hpp"

namespace quillmere::services {

void define_telemetry_commands(bridge::CommandRouter& router);

}  // namespace quillmere::services
