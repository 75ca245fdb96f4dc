/*
 * Turns the entries of an archive into files on disk in two phases joined by a Plan. Planning runs
 * on the calling thread: it vets each entry, makes the folders and queues a job with what a writer
 * needs, so the writers make no folders and coordinate through two atomic counters. Jobs queued
 * before a planning failure are still written, since one of them may fail and then decides the
 * answer. Plan and Written share the job index, and the rollback needs both to tell what this run
 * made.
 */
#include "managed/zip/extract_zip.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <thread>

#include "error/try.hpp"
#include "managed/files/digest.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/files/zone_mark.hpp"
#include "managed/zip/entry_name.hpp"
#include "managed/zip/zip_archive.hpp"
#include "platform/fault_point.hpp"
#include "platform/files.hpp"
#include "text/ascii.hpp"

namespace quillmere::managed::zip {

namespace {

constexpr std::size_t copy_buffer_bytes = 256 * 1024;
constexpr unsigned max_writers = 8;

// A path below the destination, one plain component after another.
using Components = std::vector<std::string>;

// What planning worked out for one file, so a writer need not decode the name or read the local
// header again. An empty `folder` means the destination itself.
struct FileJob {
  std::size_t entry_index = 0;
  std::uint64_t data_offset = 0;
  std::string name;
  Components folder;  // the file's folder below the destination
  std::string leaf;
};

// What the single pass over the directory settled: the files to write, and the failure that ended it.
struct Plan {
  std::vector<FileJob> files;
  std::optional<ManagedError> failure;
  std::vector<Components> created_folders;  // in creation order, so parents come first
};

// Opens the folder `components` below the destination one component at a time, never through a link, so a
// folder swapped for a link after it was checked is refused rather than followed. With `created`, missing
// folders are made on the way and remembered; a file in the way is "io".
std::expected<platform::UniqueFd, ManagedError> open_folder(const platform::UniqueFd& destination,
                                                            std::span<const std::string> components,
                                                            std::vector<Components>* created) {
  // Opening "." gives the loop a descriptor of its own to replace, while the caller keeps
  // `destination`.
  auto at = platform::open_directory_at(destination, ".");
  if (!at) return std::unexpected(ManagedError::io);
  platform::UniqueFd folder = std::move(*at);
  for (std::size_t i = 0; i < components.size(); ++i) {
    auto next = platform::open_directory_at(folder, components[i]);
    if (!next && next.error().problem == platform::FileProblem::not_found && created) {
      // Only a folder made here is recorded, so the rollback leaves alone those that were already
      // there. If the name has appeared in the meantime, the second open below decides whether it
      // is usable.
      if (auto made = platform::create_directory_at(folder, components[i]); made) {
        created->emplace_back(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      } else if (made.error() != std::errc::file_exists) {
        return std::unexpected(ManagedError::io);
      }
      next = platform::open_directory_at(folder, components[i]);
    }
    if (!next) {
      return std::unexpected(next.error().problem == platform::FileProblem::not_plain
                                 ? ManagedError::unsafe_path
                                 : ManagedError::io);
    }
    folder = std::move(*next);
  }
  return folder;
}

// The components of `target` below `destination`; `join_checked` has vetted each of them.
Components components_below(const std::filesystem::path& destination, const std::filesystem::path& target) {
  Components out;
  // For /d and /d/a/b this yields a and b. A target equal to the destination yields ".", which is
  // dropped.
  for (const auto& component : target.lexically_relative(destination)) {
    if (component != ".") out.push_back(component.string());
  }
  return out;
}

bool is_special(const ZipEntry& entry) {
  const auto mode = entry.unix_mode();
  if (!mode) return false;
  // The top four bits of the mode are the file type: 0x4000 is a folder, 0x8000 a regular file,
  // and 0 means none was recorded. A link with mode 0xA1FF gives 0xA000 and is special.
  const std::uint32_t type = *mode & 0xF000;
  return type != 0 && type != 0x4000 && type != 0x8000;
}

// Settles one entry; `total` and `seen` carry over from the entries before it. The order of the
// checks decides which error an entry with several faults gives: `open_entry` comes first, the
// budget after the name checks.
std::expected<void, ManagedError> plan_entry(const ZipArchive& archive, std::size_t index,
                                             const std::filesystem::path& destination,
                                             const platform::UniqueFd& destination_fd, std::uint64_t budget,
                                             std::uint64_t& total, std::set<std::string>& seen, Plan& plan) {
  const ZipEntry& entry = archive.entries()[index];
  auto data = open_entry(archive, entry);
  if (!data) return std::unexpected(data.error());
  const bool special = is_special(entry);
  std::string name = decode_entry_name(entry.raw_name);
  std::replace(name.begin(), name.end(), '\\', '/');
  // Taken from the raw name because the loop below strips the slashes that mark a folder.
  const bool folder = entry.raw_name.ends_with('/') || entry.raw_name.ends_with('\\');
  while (name.ends_with('/')) name.pop_back();
  if (special) return std::unexpected(ManagedError::unsafe_path);
  // Names are compared without trailing slashes and in ASCII lower case, so Docs/A.txt and
  // docs\a.TXT collide, and so do a folder entry x/ and a file entry x.
  if (!seen.insert(text::ascii_lower(name)).second) return std::unexpected(ManagedError::unsafe_path);
  const std::filesystem::path target = QUILLMERE_TRY(join_checked(destination, name));
  Components components = components_below(destination, target);
  if (folder) {
    QUILLMERE_TRY(open_folder(destination_fd, components, &plan.created_folders));
    return {};
  }
  // The first test keeps the sum from wrapping around. With a budget of 1000 and 900 already
  // counted, an entry of 100 passes and one of 101 is refused.
  if (entry.uncompressed_size > std::numeric_limits<std::uint64_t>::max() - total ||
      total + entry.uncompressed_size > budget) {
    return std::unexpected(ManagedError::archive_limit);
  }
  total += entry.uncompressed_size;
  if (components.empty()) return std::unexpected(ManagedError::unsafe_path);
  std::string leaf = std::move(components.back());
  components.pop_back();
  // Makes parents that have no entry of their own; this must happen here, as `write_file` opens
  // folders without creating them.
  QUILLMERE_TRY(open_folder(destination_fd, components, &plan.created_folders));
  plan.files.push_back({index, *data, std::move(name), std::move(components), std::move(leaf)});
  return {};
}

Plan plan_extraction(const ZipArchive& archive, const std::filesystem::path& destination,
                     const platform::UniqueFd& destination_fd, std::uint64_t budget) {
  Plan plan;
  std::uint64_t total = 0;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < archive.entries().size(); ++i) {
    if (auto ok = plan_entry(archive, i, destination, destination_fd, budget, total, seen, plan); !ok) {
      plan.failure = ok.error();
      break;
    }
  }
  return plan;
}

// Returns the SHA-256 of the file as lower-case hex. `created` turns true once the new file
// exists, so a later failure gets it removed, while a file that was already there is left alone.
std::expected<std::string, ManagedError> write_file(const ZipArchive& archive,
                                                    const platform::UniqueFd& destination, const FileJob& job,
                                                    std::vector<std::byte>& buffer, bool& created) {
  const ZipEntry& entry = archive.entries()[job.entry_index];
  const platform::UniqueFd folder = QUILLMERE_TRY(open_folder(destination, job.folder, nullptr));
  auto file = platform::open_file_at(folder, job.leaf, platform::OpenMode::create_new, 0644);
  if (!file) return std::unexpected(ManagedError::io);
  created = true;
  EntryReader reader(archive, entry, job.data_offset);
  Sha256 hasher;
  const std::uint64_t declared = entry.uncompressed_size;
  // One byte past the declaration is enough to tell that the data is longer.
  const std::uint64_t limit = declared == std::numeric_limits<std::uint64_t>::max() ? declared : declared + 1;
  std::uint64_t copied = 0;
  // With 10 bytes declared the limit is 11: an entry holding 25 stops at 11, one holding 7 stops
  // at 7, and both fail the comparison below. For data of the right length the extra byte forces
  // one more read, and for a stored entry that is the read that checks the CRC-32.
  while (copied < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - copied));
    auto n = reader.read(std::span(buffer).first(want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    const auto piece = std::span<const std::byte>(buffer).first(*n);
    if (!platform::write_all(*file, piece)) return std::unexpected(ManagedError::io);
    hasher.update(piece);
    copied += *n;
  }
  if (copied != declared) return std::unexpected(ManagedError::size_mismatch);
  if (!platform::sync(*file)) return std::unexpected(ManagedError::io);
  QUILLMERE_TRY(write_zone_identifier(*file));
  const auto digest = hasher.finish();
  return encode_hex_lower(std::span<const std::byte>(digest));
}

// Writes the planned files, a few at a time. Once a file fails, files after it in directory order are no
// longer started: their result could not change the answer.
struct Written {
  std::vector<std::expected<std::string, ManagedError>> results;
  // Not vector<bool>: threads write neighbouring elements at the same time, and packed bits would
  // share memory.
  std::vector<char> created;  // per job: the file exists because this extraction made it
};

Written write_files(const ZipArchive& archive, const platform::UniqueFd& destination,
                    const std::vector<FileJob>& jobs) {
  // A job that is never started keeps this `io`. It cannot become the answer, because a job is
  // skipped only after one with a lower index has failed, and the results are scanned from the
  // front.
  Written written{
      std::vector<std::expected<std::string, ManagedError>>(jobs.size(), std::unexpected(ManagedError::io)),
      std::vector<char>(jobs.size(), 0)};
  auto& results = written.results;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failure{jobs.size()};
  auto work = [&] {
    std::vector<std::byte> buffer(copy_buffer_bytes);
    for (;;) {
      // Indexes go out in ascending order, so every job before the lowest failing one is taken and
      // run, and a thread that meets an index past a failure can stop for good.
      const std::size_t i = next.fetch_add(1);
      if (i >= jobs.size() || i > first_failure.load()) return;
      bool created = false;
      results[i] = write_file(archive, destination, jobs[i], buffer, created);
      written.created[i] = created;
      if (!results[i]) {
        std::size_t seen = first_failure.load();
        // Only ever lowers `first_failure`: if jobs 5 and 3 fail, in either order, it ends at 3. A
        // lost exchange reloads `seen` and the test repeats.
        while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
        }
      }
    }
  };
  // The calling thread is one of the writers, so four writers start three threads.
  // `hardware_concurrency` may answer 0, which counts as 1.
  const unsigned writers = static_cast<unsigned>(
      std::min<std::size_t>({jobs.size(), max_writers, std::max(1u, std::thread::hardware_concurrency())}));
  if (writers <= 1) {
    work();
    return written;
  }
  std::vector<std::jthread> threads;
  threads.reserve(writers - 1);
  for (unsigned t = 1; t < writers; ++t) threads.emplace_back(work);
  work();
  // Destroying the jthreads joins them, which must happen before `written` is returned, since they
  // write into it.
  threads.clear();
  return written;
}

// Takes back what a failed extraction made: its files, then its folders, deepest first.
void remove_created(const platform::UniqueFd& destination, const Plan& plan, const Written& written) {
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    if (!written.created[i]) continue;
    if (auto folder = open_folder(destination, plan.files[i].folder, nullptr))
      (void)platform::remove_file_at(*folder, plan.files[i].leaf);
  }
  // Folders were recorded parents first, so the reverse order removes a/b before a is tried.
  // Failures are ignored; the caller reports the error that led here.
  for (auto it = plan.created_folders.rbegin(); it != plan.created_folders.rend(); ++it) {
    const std::span<const std::string> parent(it->data(), it->size() - 1);
    if (auto folder = open_folder(destination, parent, nullptr))
      (void)platform::remove_empty_directory_at(*folder, it->back());
  }
}

}  // namespace

std::expected<void, ManagedError> extract_zip_package(const std::filesystem::path& archive_path,
                                                      const std::filesystem::path& destination,
                                                      std::uint64_t budget,
                                                      std::vector<InstalledFile>& files) {
  const ZipArchive archive = QUILLMERE_TRY(ZipArchive::open(archive_path, max_archive_entries));
  auto destination_fd = platform::open_directory(destination);
  if (!destination_fd) {
    return std::unexpected(destination_fd.error().problem == platform::FileProblem::not_plain
                               ? ManagedError::unsafe_path
                               : ManagedError::io);
  }
  const Plan plan = plan_extraction(archive, destination, *destination_fd, budget);
  platform::fault_point("zip.folders-made");
  const Written written = write_files(archive, *destination_fd, plan.files);
  std::optional<ManagedError> failure = plan.failure;
  // Every job comes from an entry before the planning failure, so a write error takes its place:
  // if entry 7 failed planning and the file of entry 3 failed in writing, the answer is the error
  // of entry 3.
  for (const auto& result : written.results) {
    if (!result) {
      failure = result.error();
      break;
    }
  }
  if (failure) {
    remove_created(*destination_fd, plan, written);
    return std::unexpected(*failure);
  }
  for (std::size_t i = 0; i < plan.files.size(); ++i)
    files.push_back({plan.files[i].name, *written.results[i]});
  return {};
}

}  // namespace quillmere::managed::zip
