// Backups: verified copies of one location's save data, each in its own folder of the store and described by
// a slot of the index. Automatic backups (no name) are de-duplicated against the newest automatic backup of
// the same location and pruned to five per location; named backups and imports stay until the player acts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "managed/error/managed_error.hpp"
#include "managed/saves/location.hpp"
#include "managed/saves/scan.hpp"
#include "managed/saves/store.hpp"

namespace quillmere::managed {

inline constexpr std::size_t automatic_backups_kept = 5;

// Backs up `location` and answers its scan (also when nothing new was made: no files, or the newest automatic
// backup already holds the same data). A named backup of a location without files is "missing-entry". An
// empty `version_text` (an import) dates the backup by its newest file instead of now.
[[nodiscard]] std::expected<SaveScan, ManagedError> create_save_backup(
    SavesStore& store, std::string_view source_build, std::string_view version_text, const Location& location,
    const std::optional<std::string>& name);

// The backup's own location, after its folder scanned to the slot's digest ("digest-mismatch"; "state" for
// an id that is not a UUID).
[[nodiscard]] std::expected<Location, ManagedError> verify_save_backup(
    const std::filesystem::path& store_folder, const Slot& slot);

// Drops all but the five newest automatic backups of `location`: the index first, then the folders.
[[nodiscard]] std::expected<void, ManagedError> prune_save_backups(SavesStore& store,
                                                                   const Location& location);

// Version 4 UUIDs, lower-case and hyphenated; parsing accepts the usual textual forms.
[[nodiscard]] std::string new_uuid_v4();
[[nodiscard]] bool parses_as_uuid(std::string_view text);

}  // namespace quillmere::managed
