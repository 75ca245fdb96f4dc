// The install folder's commands.
#pragma once

#include "bridge/router.hpp"

namespace quillmere::services {

void define_install_folder_commands(bridge::CommandRouter& router);

}  // namespace quillmere::services
