// The commands of the launcher's own services.
#pragma once

#include "shell/router.hpp"

namespace quillmere::services {

void define_services_commands(shell::CommandRouter& router);

}  // namespace quillmere::services
