/*
 * Checks a folder against a game base by building one list of entries and testing each in turn: a
 * checked join, a metadata probe, the size, and the file format for the primary executable.
 * check_game_folder reduces the resulting problems to pass or fail for callers that need no
 * details.
 */
#include "managed/folders/game_folder.hpp"

#include <optional>

#include "managed/files/executable_check.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/state/paths.hpp"
#include "platform/files.hpp"

namespace quillmere::managed {
namespace {

struct Entry {
  // Borrowed from the game base, which must outlive the entry list.
  const std::string* path;
  std::uint64_t min_bytes;
};

bool is_real_directory(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return false;
  auto info = platform::probe(folder);
  return info && info->type == platform::FileType::directory;
}

// The problem of one entry whose path already passed the relative-path rule, if it has one.
std::optional<GameFileProblemKind> check_entry(const std::filesystem::path& folder, const Entry& entry,
                                               bool is_primary) {
  auto joined = join_checked(folder, *entry.path);
  if (!joined) return GameFileProblemKind::missing;
  auto info = platform::probe(*joined);
  if (!info || info->type != platform::FileType::regular) return GameFileProblemKind::missing;
  // A file of exactly min_bytes passes, and a minimum of 0 accepts even an empty file.
  if (info->size < entry.min_bytes) return GameFileProblemKind::too_small;
  if (is_primary && !is_pe_executable(*joined)) return GameFileProblemKind::invalid_executable;
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<GameFileProblem>, ManagedError> validate_game_folder(
    const std::filesystem::path& folder, const catalog::GameBase& game) {
  if (game.required_files.empty()) return std::unexpected(ManagedError::invalid_manifest);
  // Kept as a flag instead of returning early: the loop still runs for an unusable folder, so each
  // entry is reported missing and a malformed entry path is still an error.
  const bool usable = is_real_directory(folder);

  std::vector<Entry> entries;
  entries.reserve(game.required_files.size() + 1);
  bool primary_required = false;
  for (const catalog::RequiredFile& file : game.required_files) {
    primary_required = primary_required || equals_ignoring_ascii_case(file.path, game.primary_exe);
  }
  // With primary "game.exe" and required files "Game.exe" and "data.bin" the list has two entries,
  // and the executable keeps its own minimum size. If only "data.bin" is required, the executable
  // is put in front with minimum 0.
  if (!primary_required) entries.push_back({&game.primary_exe, 0});
  for (const catalog::RequiredFile& file : game.required_files)
    entries.push_back({&file.path, file.min_bytes});

  std::vector<GameFileProblem> problems;
  for (const Entry& entry : entries) {
    // A bad path ends the whole check, and the problems gathered so far are dropped.
    if (auto checked = check_relative_path(*entry.path); !checked) return std::unexpected(checked.error());
    const bool is_primary = equals_ignoring_ascii_case(*entry.path, game.primary_exe);
    const auto problem = usable ? check_entry(folder, entry, is_primary) : GameFileProblemKind::missing;
    if (problem) problems.push_back({*entry.path, *problem});
  }
  return problems;
}

std::expected<void, ManagedError> check_game_folder(const std::filesystem::path& folder,
                                                    const catalog::GameBase& game) {
  auto problems = validate_game_folder(folder, game);
  if (!problems) return std::unexpected(problems.error());
  if (!problems->empty()) return std::unexpected(ManagedError::game_directory);
  return {};
}

}  // namespace quillmere::managed
