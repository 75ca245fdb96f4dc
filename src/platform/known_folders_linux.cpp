/*
 * Builds the three folders from environment variables, with defaults under HOME. The roaming
 * folder must be settled before the download folder, because user-dirs.dirs is looked up inside
 * it. Without a usable HOME, downloads stays empty, while the XDG variables can still fill the
 * other two.
 */
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/known_folders.hpp"

namespace quillmere::platform {
namespace {

std::filesystem::path env_path(const char* name) {
  const char* v = std::getenv(name);
  // A relative value counts as unset, so the caller's fallback applies.
  if (!v || !*v || v[0] != '/') return {};
  return v;
}

// The XDG download folder: XDG_DOWNLOAD_DIR in user-dirs.dirs, with $HOME expanded; ~/Downloads otherwise.
std::filesystem::path download_dir(const std::filesystem::path& home, const std::filesystem::path& config) {
  std::ifstream dirs(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    if (!line.starts_with(key) || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // Index 6 also skips the slash: "$HOME/Music" leaves "Music". With "/Music" the join would
    // drop home, as an absolute right side replaces the left.
    if (value.starts_with("$HOME")) return home / value.substr(value.size() > 5 ? 6 : 5);
    if (value.starts_with("/")) return value;
  }
  return home / "Downloads";
}

}  // namespace

KnownFolders known_folders() {
  const std::filesystem::path home = env_path("HOME");
  KnownFolders folders;
  folders.local_data = env_path("XDG_DATA_HOME");
  if (folders.local_data.empty() && !home.empty()) folders.local_data = home / ".local" / "share";
  folders.roaming_data = env_path("XDG_CONFIG_HOME");
  if (folders.roaming_data.empty() && !home.empty()) folders.roaming_data = home / ".config";
  if (!home.empty()) folders.downloads = download_dir(home, folders.roaming_data);
  return folders;
}

}  // namespace quillmere::platform
