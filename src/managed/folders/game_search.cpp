/*
 * Searches folder trees breadth first for a game base's primary executable and keeps the
 * registration that lets a search be cancelled from outside. The walk takes folders from a queue,
 * validates those that hold the executable and queues the subfolders of the others. One atomic
 * flag links the parts: cancelling sets it, while the walk and the archive count poll it. Reaching
 * a limit ends or shortens the walk but keeps what was found, marked as limited, whereas a
 * cancelled walk returns no candidates.
 */
#include "managed/folders/game_search.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <set>

#include "managed/files/plain_paths.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/state/paths.hpp"
#include "platform/directory_reader.hpp"
#include "platform/fault_point.hpp"
#include "platform/files.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {
namespace {

// Folders of the system, of version control and of package managers: never the game's, often huge.
constexpr std::array<std::string_view, 14> skipped_names = {".git",
                                                            "winsxs",
                                                            "windows",
                                                            "appdata",
                                                            "recovery",
                                                            "system32",
                                                            "perflogs",
                                                            "msocache",
                                                            "programdata",
                                                            "windowsapps",
                                                            "$recycle.bin",
                                                            "node_modules",
                                                            "documents and settings",
                                                            "system volume information"};

constexpr std::size_t max_required_files = 128;

constexpr std::string_view fingerprint_executable = "game_scarlett_master.exe";
constexpr std::uint64_t fingerprint_executable_bytes = 120'181'760;
constexpr std::uint64_t fingerprint_archives = 22;
constexpr std::uint64_t fingerprint_archive_bytes = 224'001'114'630;
constexpr std::uint64_t fingerprint_tolerance = 1'120'005'573;  // 0.5 per cent

// The whole name must match: "Windows" is passed over, "Windows Games" is not.
bool is_skipped_name(std::string_view name) {
  return std::any_of(skipped_names.begin(), skipped_names.end(),
                     [&](std::string_view skipped) { return equals_ignoring_ascii_case(name, skipped); });
}

// Only the last extension counts, and a name must stand before it: "DATA.RPF" is an archive,
// ".rpf" and "data.rpf.bak" are not.
bool is_archive_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.size() - dot - 1 == 3 &&
         equals_ignoring_ascii_case(name.substr(dot + 1), "rpf");
}

std::string child_path(const std::string& folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + name.size() + 1);
  path.append(folder);
  // Avoids a doubled separator after a root that ends in '/': "/" and "home" give "/home",
  // "/mnt/data" and "Games" give "/mnt/data/Games". The walk later compares such paths with the
  // drive list as text.
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

struct QueuedFolder {
  std::string path;
  std::uint32_t depth = 0;
};

bool contains(std::span<const std::string> list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

std::expected<CancelFlag, ManagedError> GameSearchRegistration::begin(std::string_view id) {
  auto guard = mutex_.lock();
  if (!guard) return std::unexpected(ManagedError::busy);
  // A cancelled search no longer blocks: a new one may begin while the old walk is still winding
  // down, and it gets a flag of its own.
  if (flag_ && !flag_->load()) return std::unexpected(ManagedError::busy);
  flag_ = std::make_shared<std::atomic<bool>>(false);
  id_ = std::string(id);
  return flag_;
}

std::expected<void, ManagedError> GameSearchRegistration::end(const CancelFlag& flag) {
  auto guard = mutex_.lock();
  if (!guard) return std::unexpected(ManagedError::busy);
  // A cancelled search can end after a newer one has begun. Comparing the flag objects keeps the
  // late end() from removing the newer registration, even if both used the same id.
  if (flag_ == flag) {
    flag_.reset();
    id_.clear();
  }
  return {};
}

void GameSearchRegistration::cancel(std::string_view id) {
  auto guard = mutex_.lock();
  // The id must match, so a late cancel for an earlier search does not stop the current one.
  if (guard && flag_ && id_ == id) flag_->store(true);
}

bool archive_mismatch(const std::filesystem::path& folder, const catalog::GameBase& game,
                      std::uint64_t executable_bytes, bool has_problems, const std::atomic<bool>& cancel,
                      std::uint64_t max_entries) {
  // True is returned only after a complete listing has shown the wrong archives. A different game,
  // a folder with problems, a cancel or an unreadable entry gives false, which means that nothing
  // was established and not that the archives match.
  if (!equals_ignoring_ascii_case(game.primary_exe, fingerprint_executable) || has_problems ||
      executable_bytes != fingerprint_executable_bytes) {
    return false;
  }
  auto reader = platform::DirectoryReader::open(folder);
  if (!reader) return false;
  std::uint64_t seen = 0, count = 0, total = 0;
  for (;;) {
    auto entry = reader->next();
    if (entry && !*entry) break;
    // A folder this crowded is not the release's, and reading on would only cost time.
    if (++seen > max_entries) return false;
    if (cancel.load(std::memory_order_relaxed) || !entry) return false;
    if (!is_archive_name((*entry)->name)) continue;
    auto info = plain_file_metadata(text::join_utf8(folder, (*entry)->name));
    if (!info) return false;
    ++count;
    // Stops at the largest value instead of wrapping round, since a wrapped sum could land near
    // the expected total and hide a mismatch.
    total = info->size > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + info->size;
  }
  if (count != fingerprint_archives) return true;
  // Subtracts the smaller from the larger because the values are unsigned. A total of
  // 225,000,000,000 is 998,885,370 away and within the tolerance; 226,000,000,000 is 1,998,885,370
  // away and a mismatch.
  const std::uint64_t difference = total > fingerprint_archive_bytes ? total - fingerprint_archive_bytes
                                                                     : fingerprint_archive_bytes - total;
  return difference > fingerprint_tolerance;
}

std::expected<GameSearchResult, ManagedError> walk_for_game_folder(
    std::span<const std::string> roots, const catalog::GameBase& game, const ExclusionSet& exclusions,
    const std::atomic<bool>& cancel, std::span<const std::string> drives, const WalkLimits& limits) {
  auto components = check_relative_path(game.primary_exe);
  if (!components) return std::unexpected(components.error());
  // The walk looks for the executable directly in each folder, so "game.exe" is accepted and
  // "bin/game.exe" is refused.
  if (components->size() != 1) return std::unexpected(ManagedError::invalid_manifest);
  if (game.required_files.empty() || game.required_files.size() > max_required_files) {
    return std::unexpected(ManagedError::invalid_manifest);
  }

  using Clock = std::chrono::steady_clock;
  // A steady clock, so that changing the system time neither shortens nor stretches the search.
  const Clock::time_point start = Clock::now();
  const auto out_of_time = [&] { return Clock::now() - start > limits.time; };
  const auto cancelled = [&] { return cancel.load(std::memory_order_relaxed); };

  GameSearchResult result;
  std::uint64_t entries = 0;
  std::deque<QueuedFolder> queue;
  std::set<std::pair<std::uint64_t, std::uint64_t>> walked;
  // All starts enter the queue before any subfolder, so each is looked at before the walk goes
  // deeper.
  for (const std::string& root : roots) queue.push_back({root, 0});

  while (!queue.empty()) {
    const QueuedFolder folder = std::move(queue.front());
    queue.pop_front();
    if (cancelled()) break;
    // Tested with a folder already in hand, so a walk that empties its queue exactly at the limit
    // is not marked as limited here.
    if (result.visited >= limits.folders || out_of_time()) {
      result.limited = true;
      break;
    }
    ++result.visited;
    platform::fault_point("game-search-folder");
    // The walk keeps its folders as UTF-8 text; the file calls take them as paths.
    const std::filesystem::path folder_path = text::path_from_utf8(folder.path);
    // Leaving before the listing also keeps the folders below from being queued by way of this
    // one.
    if (!exclusions.empty() && is_excluded_directory(exclusions, folder_path)) continue;

    auto info = platform::probe(folder_path);
    if (!info || info->type != platform::FileType::directory) {
      ++result.skipped;
      continue;
    }
    // The home folder is a start of its own and lies on a drive that may be walked too: a folder is
    // looked at once.
    if (!walked.insert({info->device, info->inode}).second) continue;

    auto executable = platform::probe(text::path_from_utf8(child_path(folder.path, game.primary_exe)));
    if (executable && executable->type == platform::FileType::regular) {
      // A folder that holds the executable becomes a candidate even when other files are missing
      // or too small; its problems travel with it. An error, in contrast, comes from the game base
      // itself and ends the search.
      auto problems = validate_game_folder(folder_path, game);
      if (!problems) return std::unexpected(problems.error());
      // Must come before the push below, which moves the problems away.
      const bool mismatch = archive_mismatch(folder_path, game, executable->size, !problems->empty(), cancel,
                                             limits.fingerprint_entries);
      result.candidates.push_back({folder_path, std::move(*problems), mismatch});
      if (result.candidates.size() >= limits.candidates) {
        result.limited = true;
        break;
      }
      continue;  // a game folder's own folders are never searched
    }
    // Folders one level below the listed depth are still tested for the executable but not opened:
    // with a listed depth of 5, a folder at depth 6 can be a candidate, yet its children are not
    // queued.
    if (folder.depth > limits.listed_depth) continue;

    auto reader = platform::DirectoryReader::open(folder_path);
    if (!reader) {
      ++result.skipped;
      continue;
    }
    // Tells the two ways out of the inner loop apart: a plain break gives up only this listing,
    // while stop ends the whole walk.
    bool stop = false;
    for (;;) {
      auto entry = reader->next();
      if (entry && !*entry) break;
      if (cancelled()) {
        stop = true;
        break;
      }
      // Counts entries over the whole walk, not per folder, so one huge folder can use up the
      // allowance.
      if (++entries > limits.entries || out_of_time()) {
        result.limited = stop = true;
        break;
      }
      // Folders visited and folders waiting both count, so the queue does not grow past what may
      // still be visited. stop stays false here, and the folders already queued are still looked
      // at.
      if (queue.size() + result.visited >= limits.folders) {
        result.limited = true;
        break;
      }
      if (!entry) {
        ++result.skipped;
        break;  // a listing that failed once cannot be read on
      }
      const platform::DirectoryReader::Entry& item = **entry;
      if (item.type != platform::FileType::directory || is_skipped_name(item.name)) continue;
      std::string path = child_path(folder.path, item.name);
      auto child = platform::probe(text::path_from_utf8(path));
      if (!child || child->type != platform::FileType::directory) continue;
      // A mount point is a door to another file system: /proc, /sys, a network share, a disk image. Only a
      // local drive is entered, and only when it is not walked as a root of its own.
      if (child->device != info->device) {
        // The drive list writes its folders with a closing '/', so it is added for the comparison
        // only. A mounted "/mnt/data" is entered when "/mnt/data/" is a listed drive and not a
        // root.
        const std::string as_drive = path + '/';
        if (!contains(drives, as_drive) || contains(roots, as_drive)) continue;
      }
      queue.push_back({std::move(path), folder.depth + 1});
    }
    if (stop) break;
  }

  result.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  // Read once more at the end, so a cancel that arrives after the last folder still discards the
  // candidates.
  result.cancelled = cancelled();
  if (result.cancelled) result.candidates.clear();
  return result;
}

}  // namespace quillmere::managed
