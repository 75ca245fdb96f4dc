/*
 * Turns the platform's known folders into the launcher's own paths, with the data folders kept
 * apart by application id.
 */
#include "bridge/app.hpp"

#include <string>

#include "platform/known_folders.hpp"

namespace quillmere::bridge {

AppPaths resolve_app_paths(std::string_view application_id) {
  const platform::KnownFolders folders = platform::known_folders();
  AppPaths paths;
  // Empty stays empty: joined with the id it would become a relative path, and `start_core` could
  // no longer tell that nothing was resolved.
  if (!folders.local_data.empty()) paths.local_data = folders.local_data / std::string(application_id);
  if (!folders.roaming_data.empty()) paths.roaming_data = folders.roaming_data / std::string(application_id);
  paths.downloads = folders.downloads;
  return paths;
}

}  // namespace quillmere::bridge
