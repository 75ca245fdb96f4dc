// Restoring a backup over the live save folders, as a transaction.
//
// The live folders are the player's only copy. The backup is first copied next to them into a staging folder
// ("qvz-restore-" + 6 letters or digits in the location's base, holding new/ and old/); a journal
// ("save-backups/restore.json") is made durable; the layout folders are swapped by renames (live to old/,
// new/ to live); the result is verified by its digest; then the journal goes. A failure after the journal, or
// a launcher that stopped in between, is undone by `recover_restore_journal`, which moves the folders back
// and verifies that the live data is exactly what it was. The recovery runs every time the store opens.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "json/schema.hpp"
#include "managed/error/managed_error.hpp"
#include "managed/saves/location.hpp"
#include "managed/saves/scan.hpp"
#include "managed/saves/store.hpp"

namespace quillmere::managed {

inline constexpr std::string_view restore_stage_prefix = "qvz-restore-";

struct Journal {
  Location target;
  std::string stage;          // the staging folder's name, in target.base
  std::vector<bool> existed;  // per layout folder: present before the restore
  std::string before;         // the live digest before the restore
  friend bool operator==(const Journal&, const Journal&) = default;
};

// `store_folder` is save-backups. The caller holds "runtime.lock" and the open store, and scanned both sides.
[[nodiscard]] std::expected<void, ManagedError> run_restore_transaction(
    const std::filesystem::path& store_folder, const Location& target, const SaveScan& target_scan,
    const Location& backup, const SaveScan& backup_scan);

// Finishes the undo of an interrupted restore, if a journal is there. A failed undo keeps the journal and the
// staging folder for the next try.
[[nodiscard]] std::expected<void, ManagedError> recover_restore_journal(
    const std::filesystem::path& store_folder);

// Deletes the journal ("io" on failure), then the staging folder, ignoring failures.
[[nodiscard]] std::expected<void, ManagedError> finish_restore(const std::filesystem::path& store_folder,
                                                               const std::filesystem::path& staging);

}  // namespace quillmere::managed

namespace quillmere::json {

template <>
struct Schema<managed::Journal> {
  using J = managed::Journal;
  static constexpr auto value =
      record<J>("Journal", Positional{4, 4}, Unknown::skip, field<&J::target>("target"),
                field<&J::stage>("stage"), field<&J::existed>("existed"), field<&J::before>("before"));
};

}  // namespace quillmere::json
