// The catalog's commands for the page: `get_bootstrap`, `get_news` and `get_build_packages`.
#pragma once

#include "bridge/router.hpp"

namespace quillmere::catalog {

void define_catalog_commands(bridge::CommandRouter& router);

}  // namespace quillmere::catalog
