#include "bridge/app.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillmere::bridge {
namespace {

std::filesystem::path env_path(const char* name) {
  const char* v = std::getenv(name);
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
    if (value.starts_with("$HOME")) return home / value.substr(value.size() > 5 ? 6 : 5);
    if (value.starts_with("/")) return value;
  }
  return home / "Downloads";
}

}  // namespace

AppPaths resolve_app_paths(std::string_view application_id) {
  const std::filesystem::path home = env_path("HOME");
  std::filesystem::path data = env_path("XDG_DATA_HOME");
  if (data.empty() && !home.empty()) data = home / ".local" / "share";
  std::filesystem::path config = env_path("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home / ".config";
  AppPaths paths;
  if (!data.empty()) paths.local_data = data / std::string(application_id);
  if (!config.empty()) paths.roaming_data = config / std::string(application_id);
  if (!home.empty()) paths.downloads = download_dir(home, config);
  return paths;
}

}  // namespace quillmere::bridge
