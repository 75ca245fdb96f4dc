// The search of the local drives for the player's game folder: a breadth-first walk that looks for folders
// holding the game base's primary executable, bounded in time, folders, listing entries, depth and
// candidates, that never follows a link, never enters system folders by their well-known names and never
// crosses onto another device unless that mount is itself a drive. It reads metadata and listings only; the
// only files it opens are the candidates' executables (through the folder check).
//
// One search runs at a time in the process. The page gives each search its own id; a cancelled search may be
// replaced at once while its walk winds down.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/bootstrap.hpp"
#include "json/schema.hpp"
#include "managed/error/managed_error.hpp"
#include "managed/folders/game_exclusions.hpp"
#include "managed/folders/game_folder.hpp"
#include "managed/transfer/poison_lock.hpp"

namespace quillmere::managed {

struct GameFolderCandidate {
  std::filesystem::path path;  // the drive's text followed by the folder names
  std::vector<GameFileProblem> problems;
  bool archive_mismatch = false;  // the known game version whose archives do not add up
};

struct GameSearchResult {
  std::vector<GameFolderCandidate> candidates;  // in the order found; none when cancelled
  std::uint64_t visited = 0;
  std::uint64_t elapsed_ms = 0;
  bool limited = false;
  bool cancelled = false;
  std::uint64_t skipped = 0;  // folders and entries that could not be read
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The running search, if any: its id and the cancel flag its walk reads.
class GameSearchRegistration {
 public:
  // A fresh flag for a new search: when none is registered or the registered one was cancelled. "busy"
  // while another search runs, or when a holder of the lock failed.
  [[nodiscard]] std::expected<CancelFlag, ManagedError> begin(std::string_view id);
  // Clears the registration if it still holds `flag` (a newer search may have taken it over).
  [[nodiscard]] std::expected<void, ManagedError> end(const CancelFlag& flag);
  // Sets the flag of the registered search with exactly this id; anything else is ignored.
  void cancel(std::string_view id);

 private:
  detail::PoisonMutex mutex_;
  std::string id_;
  CancelFlag flag_;
};

// The bounds of a walk. Tests shrink the time; the program always walks with the defaults.
struct WalkLimits {
  std::chrono::nanoseconds time = std::chrono::seconds(30);
  std::uint64_t folders = 20'000;  // visited plus queued
  std::uint64_t entries = 200'000;
  std::uint32_t listed_depth = 2;  // folders deeper than this are looked at but not listed
  std::size_t candidates = 20;
  std::uint64_t fingerprint_entries = 4'096;
};

// The walk from `roots` (drive texts ending in '/'). A folder on another device than its parent is entered
// only when it is one of `drives` that is not itself a root of this walk. "unsafe-path" or "invalid-manifest"
// for a primary executable that is not one safe file name, "invalid-manifest" for 0 or more than 128 required
// files, and the folder check's error for a candidate; unreadable folders are only counted.
[[nodiscard]] std::expected<GameSearchResult, ManagedError> walk_for_game_folder(
    std::span<const std::string> roots, const catalog::GameBase& game, const ExclusionSet& exclusions,
    const std::atomic<bool>& cancel, std::span<const std::string> drives, const WalkLimits& limits = {});

// The fingerprint of the known release ("game_scarlett_master.exe" of 120,181,760 bytes without problems):
// true unless its folder holds exactly 22 ".rpf" archives within 0.5 % of 224,001,114,630 bytes.
[[nodiscard]] bool archive_mismatch(const std::filesystem::path& folder, const catalog::GameBase& game,
                                    std::uint64_t executable_bytes, bool has_problems,
                                    const std::atomic<bool>& cancel, std::uint64_t max_entries = 4'096);

}  // namespace quillmere::managed

namespace quillmere::json {

template <>
struct Schema<managed::GameFolderCandidate> {
  using T = managed::GameFolderCandidate;
  static constexpr auto value =
      record<T>("GameFolderCandidate", Positional{3, 3}, Unknown::skip, field<&T::path>("path"),
                field<&T::problems>("problems"), field<&T::archive_mismatch>("archiveMismatch"));
};

template <>
struct Schema<managed::GameSearchResult> {
  using T = managed::GameSearchResult;
  static constexpr auto value = record<T>("GameSearchResult", Positional{6, 6}, Unknown::skip,
                                          field<&T::candidates>("candidates"), field<&T::visited>("visited"),
                                          field<&T::elapsed_ms>("elapsedMs"), field<&T::limited>("limited"),
                                          field<&T::cancelled>("cancelled"), field<&T::skipped>("skipped"));
};

}  // namespace quillmere::json
