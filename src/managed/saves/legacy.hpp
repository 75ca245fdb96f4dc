// Two look-ups for the save actions: save data that older versions left in their own version folders (offered
// as legacy entries so it can be restored although it was never backed up), and the other installed builds
// whose save folder overlaps this build's (the player is warned that their saves are the same files).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "managed/error/managed_error.hpp"
#include "managed/saves/location.hpp"
#include "managed/saves/store.hpp"

namespace quillmere::managed {

struct LegacyEntry {
  std::string id;  // "legacy-" + SHA-256 of lower(display path) + ":" + digest
  std::string source_build;
  std::optional<std::string> version;  // null when the version record is gone
  std::filesystem::path path;          // display path
  std::uint64_t time = 0;
  std::uint64_t bytes = 0;
  Location location;
};

struct LegacySearch {
  std::vector<LegacyEntry> entries;  // newest first
  std::uint64_t skipped = 0;         // candidates that could not be examined
};

// Only reads the build's own managed folder; a candidate that fails is counted, not fatal.
[[nodiscard]] std::expected<LegacySearch, ManagedError> find_legacy_saves(const ManagedRoot& root,
                                                                          const Record& record,
                                                                          const Location& target);

// The other builds whose save folder overlaps `location`: their ids when the index knows them, else a label.
// Ascending, without repeats. An unreadable record of another build fails the whole look-up.
[[nodiscard]] std::expected<std::vector<std::string>, ManagedError> shared_builds(const ManagedRoot& root,
                                                                                  const SavesStore& store,
                                                                                  const Location& location);

}  // namespace quillmere::managed
