/*
 * Turns the kernel's mount table into a sorted list of search roots, and separately finds the home
 * folder. The table is read whole and parsed into entries, and each entry must pass the disk tests
 * before its mount point becomes a root. No state is kept between calls, so a new call sees the
 * mounts of that moment.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "platform/local_drives.hpp"

namespace quillmere::platform {
namespace {

// File systems that sit on a disk partition; ntfs-3g and other FUSE drivers of a block device show up as
// "fuseblk".
constexpr std::array<std::string_view, 13> disk_file_systems = {"ext2",    "ext3", "ext4",    "xfs",  "btrfs",
                                                                "f2fs",    "vfat", "exfat",   "ntfs", "ntfs3",
                                                                "fuseblk", "jfs",  "bcachefs"};

constexpr std::uint32_t loop_major = 7;

// Mount tables escape space, tab, newline and backslash as three octal digits.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    // An escape needs three octal digits after the backslash; anything shorter is copied as it
    // stands. "\040" gives 4 << 3 = 32, a space.
    if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) &&
        octal(text[i + 3])) {
      out.push_back(
          static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// The views point into the caller's text, which must outlive them. Runs of spaces yield no empty
// fields.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size()) break;
    const std::size_t end = std::min(line.find(' ', at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

bool parse_device(std::string_view text, std::uint32_t& major, std::uint32_t& minor) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  // from_chars stops quietly at the first character that is not a digit, so the end pointers are
  // compared as well: "8:1" passes, "8x:1" does not. The outputs may be changed even when the
  // result is false.
  const auto a = std::from_chars(text.data(), text.data() + colon, major);
  const auto b = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor);
  return a.ec == std::errc() && a.ptr == text.data() + colon && b.ec == std::errc() &&
         b.ptr == text.data() + text.size();
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // Copied up to end of file rather than by size, since files under /proc report a size of 0.
  text << in.rdbuf();
  return std::move(text).str();
}

// The kernel marks removable media on the whole disk, so a partition asks its parent.
bool is_removable(const std::filesystem::path& system_root, std::uint32_t major, std::uint32_t minor) {
  const std::filesystem::path device =
      system_root / "sys/dev/block" / (std::to_string(major) + ":" + std::to_string(minor));
  // The sysfs entry is a link into the device tree, so ".." leads from the partition's real folder
  // to its disk. The first file that opens decides; if neither does, the device counts as not
  // removable.
  for (const auto& candidate : {device / "removable", device / ".." / "removable"}) {
    if (auto text = read_small_file(candidate)) return text->starts_with("1");
  }
  return false;
}

bool is_disk_mount(const MountEntry& entry, const std::filesystem::path& system_root) {
  if (std::find(disk_file_systems.begin(), disk_file_systems.end(), entry.type) == disk_file_systems.end()) {
    return false;
  }
  if (!entry.source.starts_with("/dev/") || entry.source.starts_with("/dev/loop")) return false;
  if (entry.major == loop_major) return false;
  if (!entry.mount_point.starts_with('/')) return false;
  // Comes last because it is the only test that reads files.
  return !is_removable(system_root, entry.major, entry.minor);
}

}  // namespace

std::vector<MountEntry> parse_mount_table(std::string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // id parent major:minor root mount-point options [optional fields ...] - type source super-options
    const auto fields = split_fields(line);
    // The number of optional fields varies, so type and source are found from the dash, not from
    // the line's start. Six fields must precede it, and the dash, type and source make the three
    // counted from it.
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 6 || dash == fields.end() || std::distance(dash, fields.end()) < 3 ||
        std::distance(fields.begin(), dash) < 6) {
      continue;
    }
    MountEntry entry;
    if (!parse_device(fields[2], entry.major, entry.minor)) continue;
    // Decoding waits until the line is split; a decoded space would otherwise cut a path in two.
    entry.root = unescape(fields[3]);
    entry.mount_point = unescape(fields[4]);
    entry.type = std::string(dash[1]);
    entry.source = unescape(dash[2]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> local_drive_roots(const std::filesystem::path& system_root) {
  auto table = read_small_file(system_root / "proc/self/mountinfo");
  if (!table) return {};
  std::vector<std::string> roots;
  for (const MountEntry& entry : parse_mount_table(*table)) {
    if (!is_disk_mount(entry, system_root)) continue;
    std::string root = entry.mount_point;
    if (!root.ends_with('/')) root.push_back('/');
    roots.push_back(std::move(root));
  }
  // unique drops only neighbouring repeats, so the sort must come first. The cut to the limit
  // follows, so that repeats take up no places.
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  if (roots.size() > max_local_drives) roots.resize(max_local_drives);
  return roots;
}

std::optional<std::string> home_search_root() {
  std::string home;
  if (const char* value = std::getenv("HOME"); value && *value) {
    home = value;
  } else {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // pw_dir points into buffer, so it is copied to home before the buffer goes. A return of 0
    // with found still null means the account has no entry.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
      home = found->pw_dir;
  }
  // A relative HOME ends here with nothing; the account's entry is consulted only when HOME is
  // unset or empty.
  if (home.empty() || home.front() != '/') return std::nullopt;
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(home, ec);
  if (ec) return std::nullopt;
  struct stat info {};
  // The path is already resolved, so lstat sees the folder itself; if a link has since taken its
  // place, the answer is nothing.
  if (::lstat(real.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  std::string root = real.string();
  if (!root.ends_with('/')) root.push_back('/');
  return root;
}

}  // namespace quillmere::platform
