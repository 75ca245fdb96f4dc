#include "managed/zip/extract_zip.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <set>
#include <thread>

#include "error/try.hpp"
#include "managed/files/digest.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/files/zone_mark.hpp"
#include "managed/zip/entry_name.hpp"
#include "managed/zip/zip_archive.hpp"
#include "platform/files.hpp"
#include "text/ascii.hpp"

namespace quillmere::managed::zip {

namespace {

constexpr std::size_t copy_buffer_bytes = 256 * 1024;
constexpr unsigned max_writers = 8;

struct FileJob {
  std::size_t entry_index = 0;
  std::uint64_t data_offset = 0;
  std::string name;
  std::filesystem::path target;
};

// What the single pass over the directory settled: the files to write, and the failure that ended it.
struct Plan {
  std::vector<FileJob> files;
  std::optional<ManagedError> failure;
  std::vector<std::filesystem::path> created_folders;  // in creation order, so parents come first
};

// Creates `path` and its missing ancestors below `destination`, remembering each folder it made. A file in
// the way is "io". The components were probed by `join_checked`, so none of them is a link.
std::expected<void, ManagedError> ensure_folder(const std::filesystem::path& destination,
                                                const std::filesystem::path& path,
                                                std::vector<std::filesystem::path>& created) {
  std::filesystem::path at = destination;
  for (const auto& component : path.lexically_relative(destination)) {
    if (component == ".") continue;
    at /= component;
    auto info = platform::probe(at);
    if (!info) return std::unexpected(ManagedError::io);
    if (info->type == platform::FileType::directory) continue;
    if (info->type != platform::FileType::missing) return std::unexpected(ManagedError::io);
    if (!platform::create_directory(at, 0755)) return std::unexpected(ManagedError::io);
    created.push_back(at);
  }
  return {};
}

bool is_special(const ZipEntry& entry) {
  const auto mode = entry.unix_mode();
  if (!mode) return false;
  const std::uint32_t type = *mode & 0xF000;
  return type != 0 && type != 0x4000 && type != 0x8000;
}

std::expected<void, ManagedError> plan_entry(const ZipArchive& archive, std::size_t index,
                                             const std::filesystem::path& destination, std::uint64_t budget,
                                             std::uint64_t& total, std::set<std::string>& seen, Plan& plan) {
  const ZipEntry& entry = archive.entries()[index];
  auto data = open_entry(archive, entry);
  if (!data) return std::unexpected(data.error());
  const bool special = is_special(entry);
  std::string name = decode_entry_name(entry.raw_name);
  std::replace(name.begin(), name.end(), '\\', '/');
  const bool folder = entry.raw_name.ends_with('/') || entry.raw_name.ends_with('\\');
  while (name.ends_with('/')) name.pop_back();
  if (special) return std::unexpected(ManagedError::unsafe_path);
  if (!seen.insert(text::ascii_lower(name)).second) return std::unexpected(ManagedError::unsafe_path);
  std::filesystem::path target = QUILLMERE_TRY(join_checked(destination, name));
  if (folder) return ensure_folder(destination, target, plan.created_folders);
  if (entry.uncompressed_size > std::numeric_limits<std::uint64_t>::max() - total ||
      total + entry.uncompressed_size > budget) {
    return std::unexpected(ManagedError::archive_limit);
  }
  total += entry.uncompressed_size;
  if (!target.has_parent_path()) return std::unexpected(ManagedError::unsafe_path);
  if (auto made = ensure_folder(destination, target.parent_path(), plan.created_folders); !made) return made;
  plan.files.push_back({index, *data, std::move(name), std::move(target)});
  return {};
}

Plan plan_extraction(const ZipArchive& archive, const std::filesystem::path& destination,
                     std::uint64_t budget) {
  Plan plan;
  std::uint64_t total = 0;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < archive.entries().size(); ++i) {
    if (auto ok = plan_entry(archive, i, destination, budget, total, seen, plan); !ok) {
      plan.failure = ok.error();
      break;
    }
  }
  return plan;
}

std::expected<std::string, ManagedError> write_file(const ZipArchive& archive, const FileJob& job,
                                                    std::vector<std::byte>& buffer, bool& created) {
  const ZipEntry& entry = archive.entries()[job.entry_index];
  auto file = platform::open_file(job.target, platform::OpenMode::create_new, 0644);
  if (!file) return std::unexpected(ManagedError::io);
  created = true;
  EntryReader reader(archive, entry, job.data_offset);
  Sha256 hasher;
  const std::uint64_t declared = entry.uncompressed_size;
  // One byte past the declaration is enough to tell that the data is longer.
  const std::uint64_t limit = declared == std::numeric_limits<std::uint64_t>::max() ? declared : declared + 1;
  std::uint64_t copied = 0;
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
  file->reset();
  QUILLMERE_TRY(write_zone_identifier(job.target));
  const auto digest = hasher.finish();
  return encode_hex_lower(std::span<const std::byte>(digest));
}

// Writes the planned files, a few at a time. Once a file fails, files after it in directory order are no
// longer started: their result could not change the answer.
struct Written {
  std::vector<std::expected<std::string, ManagedError>> results;
  std::vector<char> created;  // per job: the file exists because this extraction made it
};

Written write_files(const ZipArchive& archive, const std::vector<FileJob>& jobs) {
  Written written{
      std::vector<std::expected<std::string, ManagedError>>(jobs.size(), std::unexpected(ManagedError::io)),
      std::vector<char>(jobs.size(), 0)};
  auto& results = written.results;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failure{jobs.size()};
  auto work = [&] {
    std::vector<std::byte> buffer(copy_buffer_bytes);
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= jobs.size() || i > first_failure.load()) return;
      bool created = false;
      results[i] = write_file(archive, jobs[i], buffer, created);
      written.created[i] = created;
      if (!results[i]) {
        std::size_t seen = first_failure.load();
        while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
        }
      }
    }
  };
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
  threads.clear();
  return written;
}

// Takes back what a failed extraction made: its files, then its folders, deepest first.
void remove_created(const Plan& plan, const Written& written) {
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    if (written.created[i]) (void)platform::remove_file(plan.files[i].target);
  }
  for (auto it = plan.created_folders.rbegin(); it != plan.created_folders.rend(); ++it) {
    (void)platform::remove_empty_directory(*it);
  }
}

}  // namespace

std::expected<void, ManagedError> extract_zip_package(const std::filesystem::path& archive_path,
                                                      const std::filesystem::path& destination,
                                                      std::uint64_t budget,
                                                      std::vector<InstalledFile>& files) {
  const ZipArchive archive = QUILLMERE_TRY(ZipArchive::open(archive_path, max_archive_entries));
  const Plan plan = plan_extraction(archive, destination, budget);
  const Written written = write_files(archive, plan.files);
  std::optional<ManagedError> failure = plan.failure;
  for (const auto& result : written.results) {
    if (!result) {
      failure = result.error();
      break;
    }
  }
  if (failure) {
    remove_created(plan, written);
    return std::unexpected(*failure);
  }
  for (std::size_t i = 0; i < plan.files.size(); ++i)
    files.push_back({plan.files[i].name, *written.results[i]});
  return {};
}

}  // namespace quillmere::managed::zip
