// The page's commands for the game folder: the drives a search may walk, the search and its cancel, the
// excluded folders and the game directory of a build.
#pragma once

#include <filesystem>

#include "bridge/router.hpp"

namespace quillmere::managed {

// Where the drive list is read from: the system's own tables under `system_root` ("/" unless a test start
// registers this state with a folder of its own).
struct LocalDriveSource {
  std::filesystem::path system_root = "/";
};

void define_game_folder_commands(bridge::CommandRouter& router);

}  // namespace quillmere::managed
