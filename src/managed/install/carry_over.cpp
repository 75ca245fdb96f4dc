/*
 * Copies the player's saves and settings from one version's base folder into another's, and
 * separately answers whether a folder tree holds script or library files. The copy,
 * scan_install_manifest, walks the old base with a stack and uses the digests of both versions'
 * file lists to tell the player's files from installed ones. Limits on depth, items and bytes end
 * it with an error, and files copied before that stay in the new base. tree_contains_files shares
 * no state with it and only reads listings.
 */
#include "managed/install/carry_over.hpp"

#include <map>

#include "managed/files/digest.hpp"
#include "managed/files/file_extension.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/install/managed_folder.hpp"
#include "platform/files.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {

namespace {

// Only the base itself is `none`. A folder passes its class on to everything below it, and `saves`
// changes which file extensions are accepted.
enum class FolderClass : std::uint8_t { none = 0, saves = 1, settings = 2 };

struct WalkEntry {
  std::string relative;  // below the old base, '/'-separated; empty for the base itself
  FolderClass kind = FolderClass::none;
  // The base is 0, "saves" is 1 and "saves/slot1" is 2.
  std::size_t depth = 0;
};

using DigestMap = std::map<std::string, std::string, std::less<>>;

// Keyed by the lower-case path, so lookups ignore ASCII letter case; of two paths that differ only
// in case the later one wins. No file list gives an empty map, and then every file counts as not
// installed.
DigestMap digest_map(const std::vector<InstalledFile>* files) {
  DigestMap map;
  if (!files) return map;
  for (const InstalledFile& file : *files) map[ascii_lower(file.path)] = file.digest;
  return map;
}

std::string join_relative(const std::string& a, const std::string& b) {
  return a.empty() ? b : a + "/" + b;
}

std::expected<std::filesystem::path, ManagedError> base_of(const CarrySide& side) {
  if (!side.working_directory) return side.folder;
  return join_checked(side.folder, *side.working_directory);
}

// The version-folder-relative prefix of the base.
std::string base_prefix(const CarrySide& side) {
  return side.working_directory.value_or("");
}

// The pointer leads into the map and holds only while the map lives unchanged.
const std::string* find(const DigestMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// Brings a path into the form used for lookups: "Config\User.INI" becomes "config/user.ini".
std::string manifest_key(std::string_view relative) {
  std::string key = ascii_lower(relative);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  return key;
}

std::expected<void, ManagedError> scan_install_manifest(const CarrySide& from, const CarrySide& to) {
  auto old_base = base_of(from);
  if (!old_base) return std::unexpected(old_base.error());
  auto new_base = base_of(to);
  if (!new_base) return std::unexpected(new_base.error());
  auto old_info = platform::probe(*old_base);
  if (!old_info) return std::unexpected(ManagedError::io);
  // A link in place of the old base is refused, whereas a missing base just means an empty job.
  // The new base gets no such leave: it must already be a folder.
  if (old_info->type == platform::FileType::symlink) return std::unexpected(ManagedError::unsafe_path);
  if (old_info->type != platform::FileType::directory) return {};  // nothing to carry
  auto new_info = platform::probe(*new_base);
  if (!new_info) return std::unexpected(ManagedError::io);
  if (new_info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);

  const DigestMap old_digests = digest_map(from.files);
  const DigestMap new_digests = digest_map(to.files);
  const std::string old_prefix = base_prefix(from);
  const std::string new_prefix = base_prefix(to);

  std::vector<WalkEntry> stack{{"", FolderClass::none, 0}};
  std::size_t items = 0;
  std::uint64_t copied = 0;
  while (!stack.empty()) {
    WalkEntry current = std::move(stack.back());
    stack.pop_back();
    const std::filesystem::path folder = current.relative.empty() ? *old_base : text::join_utf8(*old_base, current.relative);
    auto entries = platform::list_directory(folder);
    if (!entries) return std::unexpected(ManagedError::io);
    for (const auto& entry : *entries) {
      const std::string relative = join_relative(current.relative, entry.name);
      const std::filesystem::path path = text::join_utf8(*old_base, relative);
      auto info = platform::probe(path);
      if (!info) return std::unexpected(ManagedError::io);
      // Links, FIFOs, sockets and devices are never followed or read, and not counted.
      if (info->type == platform::FileType::symlink || info->type == platform::FileType::other ||
          info->type == platform::FileType::missing) {
        continue;
      }
      // Checked per entry, so a folder one level too deep is an error only if it holds something
      // that counts.
      if (current.depth > carry_max_depth) return std::unexpected(ManagedError::archive_limit);
      // Counts every file and folder seen, also those that are not carried; exactly
      // carry_max_items are still allowed.
      if (++items > carry_max_items) return std::unexpected(ManagedError::archive_limit);
      if (info->type == platform::FileType::directory) {
        // Below a recognised folder each subfolder is walked whatever its name, and "saves/config"
        // stays in class `saves`.
        if (current.kind != FolderClass::none) {
          stack.push_back({relative, current.kind, current.depth + 1});
          continue;
        }
        // Reached only for folders directly in the base: "Saves" is walked, while "mods" is passed
        // over together with any "mods/saves" inside it.
        const std::string name = ascii_lower(entry.name);
        if (name == "save" || name == "saves" || name == "savedata") {
          stack.push_back({relative, FolderClass::saves, current.depth + 1});
        } else if (name == "config" || name == "configs" || name == "settings") {
          stack.push_back({relative, FolderClass::settings, current.depth + 1});
        }
        continue;
      }
      if (!classify_file_extension(path, current.kind == FolderClass::saves)) continue;
      const std::filesystem::path target = text::join_utf8(*new_base, relative);
      // File lists are relative to the version folder and the walk to the base, so the working
      // directory goes in front: with "bin", the file "saves/A.sav" is looked up as
      // "bin/saves/a.sav".
      const std::string* installed = find(old_digests, manifest_key(join_relative(old_prefix, relative)));
      if (installed) {
        auto digest = file_sha256_hex(path);
        if (!digest) return std::unexpected(digest.error());
        if (*digest == *installed) continue;  // the player did not change it
      }
      auto target_info = platform::probe(target);
      if (!target_info) return std::unexpected(ManagedError::io);
      if (target_info->type == platform::FileType::regular) {
        // Say the old version shipped digest d1 and the player changed the file. If the new
        // version ships d1 too, the player's file is carried; if it ships d2, the new file stays.
        // A file the old version never listed does not replace an existing one.
        const std::string* shipped = find(new_digests, manifest_key(join_relative(new_prefix, relative)));
        // Kept only when the new version ships the very file the old one did; otherwise its own file wins.
        if (!installed || !shipped || *installed != *shipped) continue;
      } else if (target_info->type != platform::FileType::missing) {
        continue;  // a folder, link or special file is in the way
      }
      // A plain file on the way to the target: the new version has no room for this file.
      bool blocked = false;
      // Looks at each folder between the target and the new base, because create_directories could
      // not make a folder where a plain file stands.
      for (std::filesystem::path up = target.parent_path(); up != *new_base && up.has_relative_path();
           up = up.parent_path()) {
        auto up_info = platform::probe(up);
        if (up_info && up_info->type == platform::FileType::regular) {
          blocked = true;
          break;
        }
      }
      if (blocked) continue;
      // `copied` never exceeds the limit, so the subtraction cannot wrap, whereas adding the size
      // first could overflow. With a limit of 100 and 90 copied, a file of 10 passes and one of 11
      // fails.
      if (info->size > carry_max_bytes - copied) return std::unexpected(ManagedError::archive_limit);
      copied += info->size;
      if (!platform::create_directories(target.parent_path())) return std::unexpected(ManagedError::io);
      auto done = copy_plain_file(path, target);
      if (!done) return std::unexpected(done.error());
    }
  }
  return {};
}

// `depth` is how many more levels may be entered, and `budget` is shared by the whole recursion
// through the reference, so it bounds the entries of the entire tree. `no` is given only when
// everything was looked at; whatever could not be read or exceeds a bound gives `unknown`.
TreeAnswer tree_contains_files(const std::filesystem::path& folder, unsigned depth, std::size_t& budget) {
  auto info = platform::probe(folder);
  if (!info) return TreeAnswer::unknown;
  if (info->type == platform::FileType::missing) return TreeAnswer::no;
  if (info->type != platform::FileType::directory) return TreeAnswer::unknown;
  auto entries = platform::list_directory(folder);
  if (!entries) return TreeAnswer::unknown;
  for (const auto& entry : *entries) {
    if (budget == 0) return TreeAnswer::unknown;
    --budget;
    if (entry.type == platform::FileType::symlink) continue;
    if (entry.type == platform::FileType::directory) {
      if (depth == 0) return TreeAnswer::unknown;
      const TreeAnswer inner = tree_contains_files(text::join_utf8(folder, entry.name), depth - 1, budget);
      // An `unknown` from a subfolder ends the search as well, even if a later entry would have
      // given `yes`.
      if (inner != TreeAnswer::no) return inner;
      continue;
    }
    if (entry.type != platform::FileType::regular) continue;
    // Only the part after the last dot counts: "a.b.DLL" gives "dll" and matches, "a.dll.bak"
    // gives "bak" and does not.
    const std::size_t dot = entry.name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string extension = ascii_lower(std::string_view(entry.name).substr(dot + 1));
    if (extension == "asi" || extension == "dll" || extension == "lua" || extension == "luau") {
      return TreeAnswer::yes;
    }
  }
  return TreeAnswer::no;
}

}  // namespace quillmere::managed
