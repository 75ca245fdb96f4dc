/*
 * Copies a location's save files into a store folder named by a fresh UUID, lists that folder as a
 * slot of the index, checks such folders again later and thins out old automatic ones. One scan
 * decides whether a backup is needed, drives the copy and supplies the digest that verification
 * later compares with the folder. New slots go to the end of the index, so walking it backwards
 * meets the newest first. A folder is in place before the index names it and is removed after the
 * index has stopped naming it, so an interruption leaves an unlisted folder rather than a slot
 * without data.
 */
#include "managed/saves/backups.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "managed/files/relative_path.hpp"
#include "platform/fault_point.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

namespace quillmere::managed {
namespace {

// A name already taken costs one attempt; any other error while creating the folder ends the
// backup at once.
constexpr int temp_name_attempts = 64;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 32 hexadecimal digits, with hyphens after the 8th, 12th, 16th and 20th when `hyphens`.
bool uuid_body(std::string_view text, bool hyphens) {
  if (text.size() != (hyphens ? 36u : 32u)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The positions count the hyphens already passed: the 12th digit is followed by index 12 + 1 =
    // 13, the 16th by 16 + 2 = 18.
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return false;
    } else if (!is_hex(text[i])) {
      return false;
    }
  }
  return true;
}

// Removes its folder tree when it goes out of scope, so an early return leaves no half-made copy.
// It cannot be copied, because two owners would both remove the folder.
class TempFolder {
 public:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFolder() {
    if (!path_.empty()) (void)platform::remove_tree(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::string new_uuid_v4() {
  std::array<std::byte, 16> bytes;
  platform::random_bytes(bytes);
  // The high half of byte 6 becomes the version, 4 (0xb7 turns into 0x47), and the top two bits of
  // byte 8 become the variant, binary 10 (0xff turns into 0xbf).
  bytes[6] = (bytes[6] & std::byte{0x0f}) | std::byte{0x40};
  bytes[8] = (bytes[8] & std::byte{0x3f}) | std::byte{0x80};
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    const auto b = static_cast<unsigned>(bytes[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// The "urn:uuid:" and braced forms need their hyphens; the bare form may leave them out.
bool parses_as_uuid(std::string_view text) {
  if (text.starts_with("urn:uuid:")) return uuid_body(text.substr(9), true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    return uuid_body(text.substr(1, 36), true);
  return uuid_body(text, true) || uuid_body(text, false);
}

std::expected<Location, ManagedError> verify_save_backup(const std::filesystem::path& store_folder,
                                                         const Slot& slot) {
  // The id becomes a folder name, so its form is checked before a path is built from it.
  if (!parses_as_uuid(slot.id)) return std::unexpected(ManagedError::state);
  auto joined = join_checked(store_folder, slot.id);
  if (!joined) return std::unexpected(joined.error());
  auto folder = check_save_location_path(*joined);
  if (!folder) return std::unexpected(folder.error());
  Location location{std::move(*folder), slot.origin.layout};
  auto scan = scan_save_tree(location);
  if (!scan) return std::unexpected(scan.error());
  if (scan->digest != slot.digest) return std::unexpected(ManagedError::digest_mismatch);
  return location;
}

std::expected<SaveScan, ManagedError> create_save_backup(SavesStore& store, std::string_view source_build,
                                                         std::string_view version_text,
                                                         const Location& location,
                                                         const std::optional<std::string>& name) {
  if (auto outside = check_location_outside_store(store.folder, location); !outside) {
    return std::unexpected(outside.error());
  }
  auto scan = scan_save_tree(location);
  if (!scan) return std::unexpected(scan.error());
  // An automatic backup of an empty location succeeds with the empty scan, so callers need not
  // look for files first.
  if (scan->files.empty()) {
    if (name) return std::unexpected(ManagedError::missing_entry);
    return std::move(*scan);
  }

  if (!name) {
    // The newest automatic backup of this location may already hold exactly this data.
    auto newest = std::find_if(store.index.slots.rbegin(), store.index.slots.rend(), [&](const Slot& slot) {
      return !slot.name && same_save_location(slot.origin, location);
    });
    // An equal digest in the index is not enough: the folder is scanned again, and a damaged copy
    // leads to a new backup. Older backups are not compared, so data that goes A, B, A gives
    // three.
    if (newest != store.index.slots.rend() && newest->digest == scan->digest &&
        verify_save_backup(store.folder, *newest)) {
      auto& texts = newest->versions[std::string(source_build)];
      if (std::find(texts.begin(), texts.end(), version_text) == texts.end()) {
        texts.emplace_back(version_text);
        if (auto written = write_saves_index(store); !written) return std::unexpected(written.error());
      }
      return std::move(*scan);
    }
  }

  std::filesystem::path temp;
  // Creating the folder is itself the test that the name is free, so there is no gap between
  // checking and taking it.
  for (int attempt = 0; attempt < temp_name_attempts && temp.empty(); ++attempt) {
    const std::filesystem::path candidate = store.folder / ("backup-" + platform::random_alphanumeric(6));
    auto made = platform::create_directory(candidate);
    if (made) {
      temp = candidate;
    } else if (made.error() != std::errc::file_exists) {
      return std::unexpected(ManagedError::io);
    }
  }
  if (temp.empty()) return std::unexpected(ManagedError::io);
  TempFolder cleanup(temp);
  if (auto copied = copy_save_tree(location, temp, *scan); !copied) return std::unexpected(copied.error());
  platform::fault_point("backup.copied");

  const std::string id = new_uuid_v4();
  auto target = join_checked(store.folder, id);
  if (!target) return std::unexpected(target.error());
  // The rename stays within the store, so the final name appears with the whole copy in it, and a
  // folder already there makes it fail.
  if (!platform::rename_noreplace(temp, *target)) return std::unexpected(ManagedError::io);
  cleanup.keep();
  // The rename is made durable before the index refers to the new name.
  if (!platform::sync_directory(store.folder)) return std::unexpected(ManagedError::io);
  platform::fault_point("backup.renamed");

  Slot slot{id,
            location,
            std::string(source_build),
            {{std::string(source_build), {std::string(version_text)}}},
            version_text.empty() ? filetime_to_unix_ms(scan->newest) : now_unix_ms(),
            name,
            scan->bytes,
            scan->digest};
  store.index.slots.push_back(std::move(slot));
  if (auto written = write_saves_index(store); !written) {
    // Takes the slot back out so that the index in memory does not list a backup that was not
    // recorded.
    store.index.slots.pop_back();
    (void)platform::remove_tree(*target);
    return std::unexpected(written.error());
  }
  return std::move(*scan);
}

std::expected<void, ManagedError> prune_save_backups(SavesStore& store, const Location& location) {
  std::vector<std::string> drop;
  std::size_t kept = 0;
  // With seven automatic slots for the location, the last five are kept and the first two dropped;
  // named slots do not count.
  for (auto it = store.index.slots.rbegin(); it != store.index.slots.rend(); ++it) {
    if (it->name || !same_save_location(it->origin, location)) continue;
    if (kept < automatic_backups_kept) {
      ++kept;
    } else {
      drop.push_back(it->id);
    }
  }
  if (drop.empty()) return {};
  // Sorted for the binary search below, and without repeats so that each folder is listed once.
  std::sort(drop.begin(), drop.end());
  drop.erase(std::unique(drop.begin(), drop.end()), drop.end());
  std::vector<std::filesystem::path> folders;
  // Every path is worked out before the index changes, so a bad id ends the prune with nothing
  // altered.
  for (const std::string& id : drop) {
    if (!parses_as_uuid(id)) return std::unexpected(ManagedError::state);
    auto folder = join_checked(store.folder, id);
    if (!folder) return std::unexpected(folder.error());
    folders.push_back(std::move(*folder));
  }
  const std::vector<Slot> before = store.index.slots;
  std::erase_if(store.index.slots,
                [&](const Slot& slot) { return std::binary_search(drop.begin(), drop.end(), slot.id); });
  if (auto written = write_saves_index(store); !written) {
    store.index.slots = before;
    return std::unexpected(written.error());
  }
  platform::fault_point("prune.index-written");
  // The index no longer lists these folders, so one that cannot be removed does not fail the
  // prune.
  for (const auto& folder : folders) (void)platform::remove_tree(folder);
  return {};
}

}  // namespace quillmere::managed
