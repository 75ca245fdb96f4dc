/*
 * Turns a save location into a map of relative keys with one digest over the whole, and copies
 * such a tree with proof that the copy matches. scan_save_tree walks the layout folders on one
 * thread, hashes the files found in parallel, then digests the sorted map. copy_save_tree takes
 * its work list from an earlier scan, and afterwards scans both the copy and the source again, so
 * equal digests stand for equal trees. Both rely on ComponentOrder, which fixes the digest's text
 * and puts a folder ahead of its contents.
 */
#include "managed/saves/scan.hpp"

#include <chrono>
#include <mutex>

#include "json/write.hpp"
#include "managed/files/digest.hpp"
#include "managed/files/file_extension.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/saves/parallel.hpp"
#include "platform/disk_space.hpp"
#include "platform/fault_point.hpp"
#include "platform/files.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {
namespace {

// The copy buffer's size: 1,048,576 bytes.
constexpr std::size_t copy_piece = 1 << 20;

// Ranks the separator below every other byte a name may hold, so a folder's contents follow it
// directly. "a", "a\x", "a-b" sort in that order; by plain byte value "-" (0x2d) comes before "\"
// (0x5c), and "a-b" would split the folder from its contents.
unsigned char order_byte(char c) {
  return c == '\\' ? 0 : static_cast<unsigned char>(c);
}

// A component a scan accepts: valid UTF-8, no "\" (it would make two different trees give one map on a
// system whose names may hold it) and no control character.
bool acceptable_component(std::string_view name) {
  if (!json::is_valid_utf8(name)) return false;
  for (char c : name) {
    // Where `char` is signed, the bytes of a multi-byte UTF-8 character are negative and would
    // pass for control characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

// One path still to visit. `depth` counts the components of `rel`, so a layout folder has depth 1.
struct WalkItem {
  std::filesystem::path path;
  std::string rel;  // "\"-joined, empty for the base
  std::size_t depth = 0;
};

// `rel` is the file's key in the scan's entries, where its digest goes once it is known.
struct FileToHash {
  std::filesystem::path path;
  std::string rel;
};

// An entry of the wrong kind is reported as an unsafe path, other trouble as a plain `io` error.
ManagedError file_problem_code(const platform::FileError& e) {
  return e.problem == platform::FileProblem::not_plain || e.problem == platform::FileProblem::directory
             ? ManagedError::unsafe_path
             : ManagedError::io;
}

// Copies one plain file into a new file at `target` and makes it durable.
std::expected<void, ManagedError> copy_one_file(const std::filesystem::path& from,
                                                const std::filesystem::path& target,
                                                std::vector<std::byte>& buffer) {
  auto info = platform::probe(from);
  if (!info || info->type == platform::FileType::missing) return std::unexpected(ManagedError::io);
  if (info->type != platform::FileType::regular) return std::unexpected(ManagedError::unsafe_path);
  // `create_new` refuses a name that already exists, so a copy can't overwrite a file.
  auto out = platform::open_file(target, platform::OpenMode::create_new, 0644);
  if (!out) return std::unexpected(ManagedError::io);
  auto in = platform::open_file(from, platform::OpenMode::read);
  if (!in) return std::unexpected(file_problem_code(in.error()));
  for (;;) {
    auto n = platform::read_some(*in, buffer);
    if (!n) return std::unexpected(ManagedError::io);
    if (*n == 0) break;
    if (!platform::write_all(*out, std::span<const std::byte>(buffer.data(), *n))) {
      return std::unexpected(ManagedError::io);
    }
  }
  // Covers the file's content; copy_save_tree syncs the folders that hold the names.
  if (!platform::sync(*out)) return std::unexpected(ManagedError::io);
  return {};
}

}  // namespace

// A FILETIME counts steps of 100 ns, so 1,500,000,000 ns after the Unix epoch gives 15,000,000
// ticks on top of the epoch's own count.
std::uint64_t filetime_from_unix_ns(std::int64_t ns) {
  const std::int64_t ticks = ns / 100;
  // A time before the start of the FILETIME range gives 0 instead of wrapping round to a huge
  // value. Negating is fine here, since the division by 100 keeps `ticks` far from the type's
  // limit.
  if (ticks < 0 && static_cast<std::uint64_t>(-ticks) > filetime_unix_epoch) return 0;
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(filetime_unix_epoch) + ticks);
}

// One millisecond is 10,000 ticks, so 15,000,000 ticks past the epoch give 1500. Earlier times
// give 0, as the unsigned subtraction would wrap.
std::uint64_t filetime_to_unix_ms(std::uint64_t filetime) {
  if (filetime < filetime_unix_epoch) return 0;
  return (filetime - filetime_unix_epoch) / 10'000;
}

std::uint64_t now_unix_ms() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return filetime_to_unix_ms(filetime_from_unix_ns(ns));
}

// Compares byte by byte with the separator ranked lowest; when one key is the start of the other,
// the shorter comes first. That puts a folder before everything inside it.
bool ComponentOrder::operator()(std::string_view a, std::string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = order_byte(a[i]);
    const unsigned char y = order_byte(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Splits the key at each "\" and appends the parts with the platform's own separator: "a\b" under
// `folder` becomes folder/a/b. A key without a separator takes one pass.
std::filesystem::path entry_path(const std::filesystem::path& folder, std::string_view key) {
  std::filesystem::path out = folder;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = key.find('\\', start);
    out /= text::path_from_utf8(
        key.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return out;
}

// Hashes the map written as one JSON object without spaces, folders as null and files as their
// hash, for example {"a":null}. The text depends on the map's order, so changing ComponentOrder or
// this form changes the digest of an unchanged tree. An empty map hashes "{}".
std::expected<std::string, ManagedError> entries_digest(
    const std::map<std::string, std::optional<std::string>, ComponentOrder>& entries) {
  std::string text = "{";
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!json::is_valid_utf8(key)) return std::unexpected(ManagedError::state);
    if (!first) text.push_back(',');
    first = false;
    json::write_string(key, text);
    text.push_back(':');
    if (value) {
      json::write_string(*value, text);
    } else {
      text.append("null");
    }
  }
  text.push_back('}');
  return sha256_hex_bytes(text);
}

std::expected<SaveScan, ManagedError> scan_save_tree(const Location& location) {
  if (auto checked = check_save_location_path(location.base); !checked)
    return std::unexpected(checked.error());
  SaveScan scan;
  std::vector<WalkItem> stack;
  // Keys carry the layout's own folder names, so the digest is the same whatever case the disk uses.
  const auto folders = layout_folders(location.layout);
  auto paths = layout_paths(location);
  if (!paths) return std::unexpected(paths.error());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (auto checked = join_checked(location.base, text::utf8_of((*paths)[i].filename())); !checked)
      return std::unexpected(checked.error());
    auto info = platform::probe((*paths)[i]);
    if (!info) return std::unexpected(ManagedError::io);
    // A missing layout folder is no error; it just leaves no entry. Probe failures, in contrast,
    // end the scan.
    if (info->type != platform::FileType::missing) stack.push_back({(*paths)[i], std::string(folders[i]), 1});
  }

  std::vector<FileToHash> to_hash;
  while (!stack.empty()) {
    WalkItem item = std::move(stack.back());
    stack.pop_back();
    // Checked before an entry is added, so the map can't grow past the limit. Depth is bounded
    // here as well, before a folder is listed.
    if (item.depth > scan_max_components || scan.entries.size() >= scan_max_entries) {
      return std::unexpected(ManagedError::archive_limit);
    }
    // Time has passed since the path was put on the stack, so its type is read afresh. A path that
    // has vanished meanwhile fails the scan instead of yielding a partial tree.
    auto info = platform::probe(item.path);
    if (!info || info->type == platform::FileType::missing) return std::unexpected(ManagedError::io);
    if (info->type == platform::FileType::symlink || info->type == platform::FileType::other) {
      return std::unexpected(ManagedError::unsafe_path);
    }
    if (info->type == platform::FileType::directory) {
      // An empty optional marks a folder, which lets empty folders count in the digest too.
      scan.entries.emplace(item.rel, std::nullopt);
      auto listing = platform::list_directory(item.path);
      if (!listing) return std::unexpected(ManagedError::io);
      for (const platform::DirectoryEntry& entry : *listing) {
        if (!acceptable_component(entry.name)) return std::unexpected(ManagedError::unsafe_path);
        // Bounds the waiting list separately, since one huge folder could fill it before the entry
        // limit is reached.
        if (stack.size() >= scan_max_waiting) return std::unexpected(ManagedError::archive_limit);
        stack.push_back({text::join_utf8(item.path, entry.name), item.rel + '\\' + entry.name, item.depth + 1});
      }
      continue;
    }
    // A plain file.
    if (item.depth < 2) return std::unexpected(ManagedError::unsafe_path);  // a layout folder that is a file
    if (!classify_file_extension(item.path, true)) return std::unexpected(ManagedError::unsafe_path);
    scan.bytes += info->size;
    // The first test catches a sum that wrapped: an unsigned total smaller than the size just
    // added has overflowed.
    if (scan.bytes < info->size || scan.bytes > scan_max_bytes)
      return std::unexpected(ManagedError::archive_limit);
    scan.newest = std::max(scan.newest, filetime_from_unix_ns(info->modified_ns));
    // The empty string holds the file's place until its hash is ready, so the walk can count
    // entries and the later assignment finds an existing key.
    scan.entries.emplace(item.rel, std::string());
    to_hash.push_back({std::move(item.path), std::move(item.rel)});
  }

  // Hashing is the long part; the files are independent.
  std::vector<std::expected<std::string, ManagedError>> digests(to_hash.size());
  // The total size is the weight: below 4 MiB the files are hashed on the calling thread.
  for_each_parallel(to_hash.size(), scan.bytes,
                    [&](std::size_t i) { digests[i] = file_sha256_hex(to_hash[i].path); });
  // Going through the results in walk order makes the reported error independent of which thread
  // failed first.
  for (std::size_t i = 0; i < to_hash.size(); ++i) {
    if (!digests[i]) return std::unexpected(digests[i].error());
    scan.entries[to_hash[i].rel] = std::move(*digests[i]);
    scan.files.push_back(std::move(to_hash[i].rel));
  }

  auto digest = entries_digest(scan.entries);
  if (!digest) return std::unexpected(digest.error());
  scan.digest = std::move(*digest);
  return scan;
}

// Expects `destination` to exist already. It removes nothing on failure, so a partial copy is left
// to the caller; in a restore StagingFolder clears it.
std::expected<void, ManagedError> copy_save_tree(const Location& source,
                                                 const std::filesystem::path& destination,
                                                 const SaveScan& scan) {
  auto info = platform::probe(destination);
  if (!info || info->type == platform::FileType::missing) return std::unexpected(ManagedError::io);
  if (info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);
  auto space = platform::available_space(destination);
  if (!space) return std::unexpected(ManagedError::io);
  // An early check on the files' bytes alone; a disk that fills up later still shows as a write
  // error.
  if (*space < scan.bytes) return std::unexpected(ManagedError::insufficient_space);

  // Folders first, in map order (a folder sorts before everything inside it); then the files, which are
  // independent of each other. The first failure in map order decides the code.
  struct FileCopy {
    std::filesystem::path from;
    std::filesystem::path target;
  };
  std::vector<FileCopy> files;
  // The destination is in the list as well, because it holds the names of the copied layout
  // folders.
  std::vector<std::filesystem::path> folders{destination};
  // The source's layout folders as the disk spells them; the copy uses the layout's own names.
  const auto layout_names = layout_folders(source.layout);
  auto source_folders = layout_paths(source);
  if (!source_folders) return std::unexpected(source_folders.error());
  // Swaps a key's first component for the folder the disk really has. If the layout says "Saves"
  // and the disk "SAVES", the key "Saves\a" is read from base/SAVES/a, while the copy is written
  // to Saves/a.
  auto source_path = [&](std::string_view key) {
    const std::string_view head = key.substr(0, key.find('\\'));
    for (std::size_t i = 0; i < layout_names.size(); ++i) {
      if (head != layout_names[i]) continue;
      return head.size() == key.size() ? (*source_folders)[i]
                                       : entry_path((*source_folders)[i], key.substr(head.size() + 1));
    }
    return entry_path(source.base, key);
  };
  // Remembers the last parent checked, so a run of files in one folder costs one check instead of
  // one per file.
  std::optional<std::filesystem::path> checked_parent;
  for (const auto& [key, value] : scan.entries) {
    const std::filesystem::path target = entry_path(destination, key);
    if (!value) {
      if (!platform::create_directories(target)) return std::unexpected(ManagedError::io);
      folders.push_back(target);
      continue;
    }
    const std::filesystem::path parent = target.parent_path();
    if (!checked_parent || *checked_parent != parent) {
      auto parent_info = platform::probe(parent);
      if (!parent_info) return std::unexpected(ManagedError::io);
      // Map order has created the parent by now, so a missing one means that the scan and the
      // destination don't fit together.
      if (parent_info->type == platform::FileType::missing) return std::unexpected(ManagedError::unsafe_path);
      if (auto checked = check_save_location_path(parent); !checked) return std::unexpected(checked.error());
      checked_parent = parent;
    }
    files.push_back({source_path(key), target});
  }
  std::vector<std::expected<void, ManagedError>> results(files.size());
  for_each_parallel(files.size(), scan.bytes, [&](std::size_t i) {
    // Each thread keeps one buffer for all the files it copies, rather than allocating a megabyte
    // per file.
    thread_local std::vector<std::byte> buffer(copy_piece);
    results[i] = copy_one_file(files[i].from, files[i].target, buffer);
  });
  // `results` has the order of `files`, which was filled in map order.
  for (const auto& result : results) {
    if (!result) return std::unexpected(result.error());
  }
  // The new names must be as durable as the files before anything names the copy.
  for (const auto& folder : folders) {
    if (!platform::sync_directory(folder)) return std::unexpected(ManagedError::io);
  }
  platform::fault_point("save-copy.copied");

  auto copied_base = check_save_location_path(destination);
  if (!copied_base) return std::unexpected(copied_base.error());
  // Scanning the copy from disk also finds extra or missing entries, which the separate file
  // copies can't notice.
  auto copied = scan_save_tree(Location{*copied_base, source.layout});
  if (!copied) return std::unexpected(copied.error());
  if (copied->digest != scan.digest) return std::unexpected(ManagedError::digest_mismatch);
  // The live data may have changed while it was read.
  auto again = scan_save_tree(source);
  if (!again) return std::unexpected(again.error());
  // A copy that equals the earlier scan can still be out of date if the source was written to
  // meanwhile. This second scan of the source makes that a failure.
  if (again->digest != scan.digest) return std::unexpected(ManagedError::digest_mismatch);
  return {};
}

}  // namespace quillmere::managed
