/*
 * Finds, stores and changes the game folder used for a game base. select_game_directory is the
 * whole flow: it takes the selected folder or asks resolve_game_directory for a known one,
 * validates it, and stores a newly selected folder that has no problems. Storing goes either to
 * the installed build's state record or to a file per game base, and resolve_game_directory later
 * reads both. Folders on the game base's exclusion list are not offered from either source.
 */
#include "managed/folders/game_directory.hpp"

#include <algorithm>

#include "managed/files/digest.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/state/json_file.hpp"
#include "managed/state/paths.hpp"
#include "managed/state/pending.hpp"
#include "managed/state/records.hpp"
#include "platform/directory_reader.hpp"
#include "platform/files.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {
namespace {

// This name cannot pass is_state_record_name, so the folder is left out when state records are
// listed.
constexpr std::string_view record_folder_name = "game-directories";

// The folder a build's current version uses, when it was installed for this game base.
std::optional<std::filesystem::path> installed_directory(const Record& record, std::string_view game_base) {
  const Version* version = record.current_version();
  if (version == nullptr || !version->game_base || *version->game_base != game_base ||
      !version->game_directory) {
    return std::nullopt;
  }
  return version->game_directory;
}

bool is_state_record_name(std::string_view name) {
  // 64 hexadecimal digits and the 5 characters of ".json" make 69. The size test comes first, so
  // begin() + 64 stays in range.
  if (name.size() != 64 + 5 || !name.ends_with(".json")) return false;
  return std::all_of(name.begin(), name.begin() + 64, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

struct RecordFile {
  std::filesystem::path path;
  std::int64_t modified_ns = 0;
};

// The state records in the folder, newest first (equal times keep the listing order); nothing when the
// folder does not exist.
std::expected<std::optional<std::vector<RecordFile>>, ManagedError> records_newest_first(
    const std::filesystem::path& managed_builds) {
  auto reader = platform::DirectoryReader::open(managed_builds);
  if (!reader) {
    if (reader.error().problem == platform::FileProblem::not_found) return std::nullopt;
    return std::unexpected(ManagedError::io);
  }
  std::vector<RecordFile> files;
  for (;;) {
    auto entry = reader->next();
    if (!entry) return std::unexpected(ManagedError::io);
    if (!*entry) break;
    if (!is_state_record_name((*entry)->name)) continue;
    std::filesystem::path path = text::join_utf8(managed_builds, (*entry)->name);
    auto info = platform::probe(path);
    // A record that vanished after it was listed, or cannot be probed, is skipped rather than
    // failing the lookup.
    if (!info || info->type == platform::FileType::missing) continue;
    files.push_back({std::move(path), info->modified_ns});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const RecordFile& a, const RecordFile& b) { return a.modified_ns > b.modified_ns; });
  return files;
}

bool usable(const std::filesystem::path& folder, const catalog::GameBase& game) {
  return check_game_folder(folder, game).has_value();
}

}  // namespace

std::expected<std::filesystem::path, ManagedError> game_directory_record_path(
    const std::filesystem::path& managed_builds, std::string_view game_base) {
  // Hashing turns any game base text into a component that join_checked accepts: 64 digits and
  // ".json" are 69 bytes, below the limit of 120.
  return join_checked(managed_builds,
                      std::string(record_folder_name) + "/" + sha256_hex_bytes(game_base) + ".json");
}

std::expected<std::optional<std::filesystem::path>, ManagedError> resolve_game_directory(
    const std::filesystem::path& managed_builds, std::string_view build_id, std::string_view game_base,
    const catalog::GameBase& game) {
  // Loaded first, and a failure ends the lookup, since no candidate below may be returned without
  // being tested against the exclusions.
  auto exclusions = load_game_exclusions(managed_builds, game_base);
  if (!exclusions) return std::unexpected(exclusions.error());

  auto record_path = game_directory_record_path(managed_builds, game_base);
  if (!record_path) return std::unexpected(record_path.error());
  auto remembered = read_json_file<std::filesystem::path>(*record_path);
  if (!remembered) return std::unexpected(remembered.error());
  std::optional<std::filesystem::path> r = std::move(*remembered);
  // An excluded folder is cleared so that the fallback cannot return it either. One that is merely
  // unusable stays in r as a fallback.
  if (r && is_excluded_directory(*exclusions, *r)) r.reset();
  if (r && usable(*r, game)) return r;

  auto own = read_state_record(state_record_path(ManagedRoot{managed_builds, std::string(build_id)}));
  if (!own) return std::unexpected(own.error());
  std::optional<std::filesystem::path> installed;
  if (*own) installed = installed_directory(**own, game_base);
  if (installed && is_excluded_directory(*exclusions, *installed)) installed.reset();
  if (installed && usable(*installed, game)) return installed;

  // Used when no candidate is usable: returns the installed folder, else the remembered one, else
  // nothing. select_game_directory validates the folder again and can then report what is wrong
  // with it.
  auto fallback = [&]() -> std::optional<std::filesystem::path> { return installed ? installed : r; };
  auto records = records_newest_first(managed_builds);
  if (!records) return std::unexpected(records.error());
  if (!*records) return fallback();
  for (const RecordFile& file : **records) {
    auto other = read_state_record(file.path);
    // Unlike the build's own record above, another build's record that cannot be read does not end
    // the lookup.
    if (!other || !*other) continue;
    auto folder = installed_directory(**other, game_base);
    if (folder && !is_excluded_directory(*exclusions, *folder) && usable(*folder, game)) return folder;
  }
  return fallback();
}

std::expected<void, ManagedError> remember_game_directory(const std::filesystem::path& managed_builds,
                                                          std::string_view game_base,
                                                          const std::filesystem::path& folder) {
  if (!platform::create_directories(managed_builds)) return std::unexpected(ManagedError::io);
  // join_checked leaves its base to the caller, so the folder itself is probed here; a link in its
  // place is refused.
  auto info = platform::probe(managed_builds);
  if (!info) return std::unexpected(ManagedError::io);
  if (info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);
  auto path = game_directory_record_path(managed_builds, game_base);
  if (!path) return std::unexpected(path.error());
  if (!path->has_parent_path()) return std::unexpected(ManagedError::state);
  if (!platform::create_directories(path->parent_path())) return std::unexpected(ManagedError::io);
  return write_json_atomic(*path, folder);
}

std::expected<void, ManagedError> apply_game_directory(const std::filesystem::path& managed_builds,
                                                       std::string_view build_id, std::string_view game_base,
                                                       const catalog::GameBase& game,
                                                       const std::filesystem::path& folder) {
  const ManagedRoot root{managed_builds, std::string(build_id)};
  // Has to precede the read, so that changes made to the record by that step are seen here and not
  // overwritten by the write at the end.
  if (auto resolved = resolve_pending_operation(root); !resolved) return std::unexpected(resolved.error());
  const std::filesystem::path path = state_record_path(root);
  auto stored = read_state_record(path);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(ManagedError::not_installed);
  Record record = std::move(**stored);
  if (record.cleanup_pending) return std::unexpected(ManagedError::cleanup_pending);
  if (record.current_version() == nullptr) return std::unexpected(ManagedError::not_installed);
  // A reference into record, so the edits below are part of what write_state_record stores. The
  // null check above comes first because current is dereferenced here.
  Version& version = record.versions[*record.current];
  if (!version.game_base || *version.game_base != game_base)
    return std::unexpected(ManagedError::game_directory);
  // A version with no recorded executable passes and gets the game's name below; a recorded one
  // must match apart from letter case.
  if (version.game_primary_executable &&
      !equals_ignoring_ascii_case(*version.game_primary_executable, game.primary_exe)) {
    return std::unexpected(ManagedError::game_directory);
  }
  version.game_directory = folder;
  version.game_primary_executable = game.primary_exe;
  return write_state_record(path, record);
}

std::expected<std::optional<GameDirectoryCheck>, ManagedError> select_game_directory(
    ExclusionLock& exclusion_lock, const std::filesystem::path& managed_builds,
    const GameDirectoryRequest& request,
    const std::function<std::expected<FileLock, ManagedError>()>& take_runtime_lock) {
  // Declared outside the branch so that a lock taken there is held until the function returns,
  // past the write in apply_game_directory.
  FileLock runtime_lock;
  if (request.apply_to_installed) {
    if (!request.selected_path) return std::unexpected(ManagedError::game_directory);
    auto lock = take_runtime_lock();
    if (!lock) return std::unexpected(lock.error());
    runtime_lock = std::move(*lock);
  }

  GameDirectoryCheck check;
  if (request.selected_path) {
    check.path = *request.selected_path;
  } else {
    auto known = resolve_game_directory(managed_builds, request.build_id, request.game_base, request.game);
    if (!known) return std::unexpected(known.error());
    if (!*known) return std::nullopt;
    check.path = std::move(**known);
    check.reused = true;
  }
  auto problems = validate_game_folder(check.path, request.game);
  if (!problems) return std::unexpected(problems.error());
  check.problems = std::move(*problems);
  // A reused folder came from a record already, and one with problems must not be stored; both are
  // returned without writing anything.
  if (check.reused || !check.problems.empty()) return check;

  // Comes before the folder is stored, because resolve_game_directory passes over a stored folder
  // for as long as it is excluded.
  auto included =
      update_game_exclusions(exclusion_lock, managed_builds, request.game_base, check.path, /*add=*/false);
  if (!included) return std::unexpected(included.error());
  if (request.apply_to_installed) {
    auto applied =
        apply_game_directory(managed_builds, request.build_id, request.game_base, request.game, check.path);
    if (!applied) return std::unexpected(applied.error());
    // The build's last launch outcome belonged to the old folder; the run tracker that keeps it forgets it
    // here once game sessions are tracked.
  } else {
    // Keyed by game base alone, so other builds for the same base can resolve to this folder too.
    auto remembered = remember_game_directory(managed_builds, request.game_base, check.path);
    if (!remembered) return std::unexpected(remembered.error());
  }
  return check;
}

}  // namespace quillmere::managed
