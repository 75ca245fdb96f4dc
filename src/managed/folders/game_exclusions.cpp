/*
 * Turns folders into hashed keys and keeps one JSON array of such keys per game base. A membership
 * test hashes the folder being asked about and looks it up in the loaded set, so stored and
 * queried folders must pass through the same normalisation. Changing a store is a read, modify and
 * write cycle under the caller's lock.
 */
#include "managed/folders/game_exclusions.hpp"

#include <memory>
#include <vector>

#include "managed/files/digest.hpp"
#include "managed/state/json_file.hpp"
#include "managed/state/paths.hpp"
#include "platform/files.hpp"
#include "platform/text_case.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {

// Works on the text alone: ".." and links are not resolved, so two routes to one folder give two
// keys. Stored keys depend on these exact steps, and changing one would stop existing entries from
// matching.
std::string normalize_exclusion_key(const std::filesystem::path& folder) {
  std::string name = text::utf8_of(folder);
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  while (!name.empty() && name.back() == '\\') name.pop_back();
  return sha256_hex_bytes(platform::unicode_lower(name));
}

std::expected<std::filesystem::path, ManagedError> game_exclusions_path(
    const std::filesystem::path& managed_builds, std::string_view game_base) {
  if (!is_valid_identifier(game_base)) return std::unexpected(ManagedError::invalid_manifest);
  return managed_builds / ("ignored-" + sha256_hex_bytes(game_base) + ".json");
}

std::expected<ExclusionSet, ManagedError> load_game_exclusions(const std::filesystem::path& managed_builds,
                                                               std::string_view game_base) {
  auto path = game_exclusions_path(managed_builds, game_base);
  if (!path) return std::unexpected(path.error());
  auto stored = read_json_file<std::vector<std::string>>(*path);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return ExclusionSet{};
  return ExclusionSet((*stored)->begin(), (*stored)->end());
}

bool is_excluded_directory(const ExclusionSet& exclusions, const std::filesystem::path& folder) {
  return !exclusions.empty() && exclusions.contains(normalize_exclusion_key(folder));
}

std::expected<void, ManagedError> update_game_exclusions(ExclusionLock& lock,
                                                         const std::filesystem::path& managed_builds,
                                                         std::string_view game_base,
                                                         const std::filesystem::path& folder, bool add) {
  // Held until return, so that load and write form one step; otherwise two changes could start
  // from the same set and the later write would drop the earlier one.
  auto guard = lock.lock();
  if (!guard) return std::unexpected(ManagedError::busy);
  if (!folder.is_absolute()) return std::unexpected(ManagedError::unsafe_path);
  if (!platform::create_directories(managed_builds)) return std::unexpected(ManagedError::io);
  auto info = platform::probe(managed_builds);
  if (!info) return std::unexpected(ManagedError::io);
  if (info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);

  auto exclusions = load_game_exclusions(managed_builds, game_base);
  if (!exclusions) return std::unexpected(exclusions.error());
  const std::string key = normalize_exclusion_key(folder);
  // insert reports false for a key already present and erase returns 0 for an absent one; both end
  // here as success.
  if (add ? !exclusions->insert(key).second : exclusions->erase(key) == 0) return {};
  const std::vector<std::string> keys(exclusions->begin(), exclusions->end());
  // load_game_exclusions has already refused a game base that is not an identifier, so the name is
  // built without a second check.
  return write_json_atomic(managed_builds / ("ignored-" + sha256_hex_bytes(game_base) + ".json"), keys);
}

}  // namespace quillmere::managed
