// The user's standard folders as this system names them: local application data, roaming application data
// and Downloads. An empty path means the system could not name that folder.
#pragma once

#include <filesystem>

namespace quillmere::platform {

struct KnownFolders {
  std::filesystem::path local_data;    // per-user, this machine only
  std::filesystem::path roaming_data;  // per-user, may follow the user between machines
  std::filesystem::path downloads;
};

// Resolved anew on every call; nothing is created.
[[nodiscard]] KnownFolders known_folders();

}  // namespace quillmere::platform
