// The save-backup store that all builds share: the folder "save-backups" in the managed-builds folder, one
// sub-folder per backup, and the index "index.json" listing the backups and, per build, the folder the player
// located and the location handed over last.
//
// Every saves operation opens the store (taking "saves.lock", waiting as long as it takes, so a second
// launcher process runs its saves work after this one), works, writes the index when it changed and drops the
// store, which releases the lock. Nothing is cached between operations. Opening first finishes or undoes an
// interrupted restore, so nothing ever reads the index or the live folders half swapped.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/schema.hpp"
#include "managed/error/managed_error.hpp"
#include "managed/saves/location.hpp"
#include "managed/state/locks.hpp"
#include "managed/state/paths.hpp"
#include "managed/state/records.hpp"

namespace quillmere::managed {

inline constexpr std::string_view saves_store_folder_name = "save-backups";
inline constexpr std::string_view saves_index_name = "index.json";
inline constexpr std::string_view restore_journal_name = "restore.json";

// One backup.
struct Slot {
  std::string id;  // its folder in the store: a version 4 UUID, lower-case and hyphenated
  Location origin;
  std::string source_build;                                  // empty: unknown
  std::map<std::string, std::vector<std::string>> versions;  // build id -> version texts with this content
  std::uint64_t time = 0;                                    // milliseconds since 1970
  std::optional<std::string> name;                           // null: an automatic backup
  std::uint64_t bytes = 0;
  std::string digest;
  friend bool operator==(const Slot&, const Slot&) = default;
};

// Where a build's active version kept its saves at the last hand-over, and that version's text.
struct LastActive {
  Location location;
  std::string version;
  friend bool operator==(const LastActive&, const LastActive&) = default;
};

struct Index {
  std::vector<Slot> slots;  // oldest first
  std::set<std::string> builds;
  std::map<std::string, Location> selected;
  std::map<std::string, LastActive> last_active;
  friend bool operator==(const Index&, const Index&) = default;
};

struct SavesStore {
  FileLock lock;
  std::filesystem::path folder;  // <managed-builds>/save-backups, as joined
  Index index;
  SaveDataRoots roots;
  std::string build_id;
};

// Opens the store for `root`'s build: "saves.lock" (waited for), the store folder (created; a plain folder or
// "unsafe-path"), the recovery of an interrupted restore (its code), the index ("state" when damaged) and the
// data roots; a build not yet known is added to the index, which is then written.
[[nodiscard]] std::expected<SavesStore, ManagedError> open_saves_store(
    const ManagedRoot& root, const EnvironmentReader& environment = process_environment);

[[nodiscard]] std::expected<void, ManagedError> write_saves_index(const SavesStore& store);

// The save location of one of the build's versions: from its save profile, or, without one, from the folder
// the player located (moved along with the version folder). Nothing when neither gives a place.
[[nodiscard]] std::expected<std::optional<Location>, ManagedError> resolve_save_location(
    const SavesStore& store, const ManagedRoot& root, const Record& record, const Version& version);

// The folder of the build's managed folder inside its install root, not created.
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> build_managed_folder(const ManagedRoot& root,
                                                                                      const Record& record);

// The build's state record: "not-installed" without a record or a current version.
struct InstalledBuild {
  Record record;
  Version current;
};
[[nodiscard]] std::expected<InstalledBuild, ManagedError> read_installed_build(const ManagedRoot& root);

}  // namespace quillmere::managed

namespace quillmere::json {

// The last-active pair is stored as a two-element array [location, version].
template <>
struct Codec<managed::LastActive> {
  static Result<managed::LastActive> read(const Value& v);
  static void write(const managed::LastActive& value, std::string& out);
};

// The build ids are a set: read from any order with repeats, written ascending without them.
template <>
struct Codec<std::set<std::string>> {
  static Result<std::set<std::string>> read(const Value& v);
  static void write(const std::set<std::string>& value, std::string& out);
};

template <>
struct Schema<managed::Slot> {
  using S = managed::Slot;
  static constexpr auto value =
      record<S>("Slot", Positional{8, 8}, Unknown::skip, field<&S::id>("id"), field<&S::origin>("origin"),
                field<&S::source_build>("source_build", Read::defaulted), field<&S::versions>("versions"),
                field<&S::time>("time"), field<&S::name>("name", Read::optional), field<&S::bytes>("bytes"),
                field<&S::digest>("digest"));
};

template <>
struct Schema<managed::Index> {
  using I = managed::Index;
  static constexpr auto value = record<I>("Index", Positional{3, 4}, Unknown::skip, field<&I::slots>("slots"),
                                          field<&I::builds>("builds"), field<&I::selected>("selected"),
                                          field<&I::last_active>("last_active", Read::defaulted));
};

}  // namespace quillmere::json
