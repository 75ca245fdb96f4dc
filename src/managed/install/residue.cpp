/*
 * Finds what interrupted installs left on disk, reports it under a revision, and deletes it when
 * the caller hands that revision back. A scan gathers roots from the caller, the journals and the
 * records, reduces them to canonical folders, and searches each root's ".qvz-managed" folder for
 * partial downloads, stage folders and version folders that only a journal names. Obstacles along
 * the way are mostly counted in `skipped` instead of failing the scan. Cleaning scans anew,
 * compares revisions, probes each item again before deleting it, and scans once more for the
 * report. No state is kept between calls; the revision alone ties a cleaning to an earlier report.
 */
#include "managed/install/residue.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "json/write.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/state/paths.hpp"
#include "managed/state/records.hpp"
#include "platform/files.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {

namespace {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The comparison is made against the maximum less `b`, which cannot wrap, whereas testing the
  // sum afterwards would be too late. A total that would overflow stays at the maximum.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

bool is_hex(std::string_view text) {
  // An empty text passes, so callers check the length as well.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool is_alnum(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Paths ordered component by component.
struct PathLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return a.compare(b) < 0;
  }
};

// A journal whose version the build's record does not list. `hash` comes from the journal's file
// name and `file` is the journal's own path, which later becomes the item's companion. `directory`
// is unchecked text from the journal until step 4.
struct Journal {
  std::string hash;
  std::filesystem::path root;
  std::string directory;
  std::filesystem::path file;
};

// Sums the file sizes below a folder; false when anything inside cannot be read or is a link.
bool tree_bytes(const std::filesystem::path& folder, std::uint64_t& bytes) {
  auto entries = platform::list_directory(folder);
  if (!entries) return false;
  for (const auto& entry : *entries) {
    const std::filesystem::path path = text::join_utf8(folder, entry.name);
    auto info = platform::probe(path);
    if (!info) return false;
    // One link or special file anywhere below makes the whole folder uncountable, and the caller
    // then leaves it out of the items. `bytes` may already hold a partial sum at that point.
    if (info->type == platform::FileType::symlink || info->type == platform::FileType::other) return false;
    if (info->type == platform::FileType::directory) {
      if (!tree_bytes(path, bytes)) return false;
    } else if (info->type == platform::FileType::regular) {
      bytes = saturating_add(bytes, info->size);
    }
  }
  return true;
}

// The length goes in front of the bytes, so that neighbouring fields cannot run together: "ab"
// then "c" hashes differently from "a" then "bc".
void hash_field(std::string& out, std::string_view bytes) {
  const std::uint64_t size = bytes.size();
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(bytes);
}

// Fingerprints the items in the order given, so the caller must sort them first. Path, kind, size,
// modification time and companion all count; the number of skipped entries does not. Integers are
// added in the machine's own byte order.
std::string revision_of(const std::vector<ResidueItem>& items) {
  std::string data;
  const std::uint64_t count = items.size();
  data.append(reinterpret_cast<const char*>(&count), sizeof count);
  for (const ResidueItem& item : items) {
    hash_field(data, text::utf8_of(item.path));
    data.push_back(item.directory ? '\1' : '\0');
    data.append(reinterpret_cast<const char*>(&item.bytes), sizeof item.bytes);
    data.append(reinterpret_cast<const char*>(&item.modified), sizeof item.modified);
    data.push_back(item.companion ? '\1' : '\0');
    if (item.companion) hash_field(data, text::utf8_of(*item.companion));
  }
  // Sixteen hexadecimal digits, padded with zeros, and the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(siphash13(0, 0, data)));
  return text;
}

}  // namespace

// SipHash with one round per 8-byte word and three closing rounds. The words are assembled from
// single bytes, lowest first, so this function gives the same result on machines of either byte
// order.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
  std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  // The part made of full words. For 20 bytes `whole` is 16, which leaves 4 bytes for the last
  // word.
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (std::size_t j = 0; j < 8; ++j)
      m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + j])) << (8 * j);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The top byte holds the length modulo 256, so 300 bytes give 44. The tail has at most 7 bytes
  // and fills the word from the bottom, so it cannot reach that byte.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t j = 0; whole + j < bytes.size(); ++j) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[whole + j])) << (8 * j);
  }
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Answers the canonical form of a folder only if it and each of its ancestors is a real folder. A
// link or a missing component on the way gives "unsafe-path"; a failed probe gives "io".
std::expected<std::filesystem::path, ManagedError> canonical_plain_dir(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::unexpected(ManagedError::unsafe_path);
  for (const auto& part : path) {
    // The walk below climbs by the path's text, and with ".." in it that text would not match the
    // folders really passed through.
    if (part == "..") return std::unexpected(ManagedError::unsafe_path);
  }
  for (std::filesystem::path up = path;; up = up.parent_path()) {
    auto info = platform::probe(up);
    if (!info) return std::unexpected(ManagedError::io);
    if (info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);
    // The parent of a root folder is the root itself, so without this stop the loop would not end.
    if (!up.has_relative_path()) break;
  }
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(ManagedError::io);
  return canonical;
}

// Only a failure to list `managed_builds` makes the scan fail. Other obstacles raise `skipped`,
// which counts events and not distinct files: an unreadable record next to a readable journal is
// counted once for each.
std::expected<ResidueScan, ManagedError> scan_install_residue(
    const std::filesystem::path& managed_builds, const std::vector<std::filesystem::path>& roots) {
  ResidueScan scan;
  const std::filesystem::path default_root = managed_builds / "content";
  std::set<std::filesystem::path, PathLess> root_set(roots.begin(), roots.end());
  root_set.insert(default_root);

  // 2. Journals and records of the managed-builds folder.
  std::vector<Journal> unresolved;
  auto entries = platform::list_directory(managed_builds);
  if (!entries) {
    // A missing folder means there are no journals or records. The scan goes on with an empty
    // listing, because the given roots may still hold leftovers.
    if (entries.error().problem != platform::FileProblem::not_found) return std::unexpected(ManagedError::io);
    entries.emplace();
  }
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& entry : *entries) {
    const std::string& name = entry.name;
    if (!json::is_valid_utf8(name)) continue;
    // 64 digits and the 13 characters of ".pending.json" make 77; a record's name is 64 and 5, so
    // 69.
    if (name.size() == 77 && name.ends_with(".pending.json") &&
        is_hex(std::string_view(name).substr(0, 64))) {
      const std::string hash = name.substr(0, 64);
      auto journal = read_pending_journal(managed_builds / name);
      if (!journal) {
        ++scan.skipped;
        continue;
      }
      // Without a readable record nobody can tell whether the journal's version became an
      // installed one, so its folder is not offered for deletion.
      auto record = read_state_record(managed_builds / (hash + ".json"));
      if (!record) {
        ++scan.skipped;
        continue;
      }
      if (!*journal) continue;
      bool recorded = false;
      if (*record) {
        for (const Version& version : (*record)->versions) {
          // A version in the record is installed and not residue. Letter case is ignored, since on
          // some file systems both spellings reach the same folder.
          if (equals_ignoring_ascii_case(version.directory, (*journal)->directory)) recorded = true;
        }
      }
      if (recorded) continue;
      // The journal of a first install may be the only thing that names this root.
      root_set.insert((*journal)->root);
      unresolved.push_back({hash, (*journal)->root, (*journal)->directory, managed_builds / name});
    } else if (name.size() == 69 && name.ends_with(".json") && is_hex(std::string_view(name).substr(0, 64))) {
      auto record = read_state_record(managed_builds / name);
      if (!record) {
        ++scan.skipped;
      } else if (*record) {
        root_set.insert((*record)->root);
      }
    }
  }

  // 3. Each root once, by its canonical form, spelled as first found.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>>
      canonical_roots;  // canonical, spelling
  for (const auto& root : root_set) {
    // The default root was added without anyone asking for it, so its absence is normal and not
    // counted. A missing root from another source is counted through canonical_plain_dir.
    if (root.compare(default_root) == 0) {
      auto info = platform::probe(root);
      if (info && info->type == platform::FileType::missing) continue;
    }
    auto canonical = canonical_plain_dir(root);
    if (!canonical) {
      ++scan.skipped;
      continue;
    }
    bool seen = false;
    for (const auto& [c, spelling] : canonical_roots) {
      if (c.compare(*canonical) == 0) seen = true;
    }
    // "/games" and "/games/" have the same canonical form and are scanned once. The set's order
    // puts "/games" first, so that spelling is the one reported.
    if (!seen) canonical_roots.emplace_back(*canonical, root);
  }
  std::sort(canonical_roots.begin(), canonical_roots.end(),
            [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });

  // 4. Unfinished version folders named by unresolved journals.
  std::map<std::filesystem::path, std::filesystem::path, PathLess> unfinished;  // folder -> journal
  for (const Journal& journal : unresolved) {
    auto canonical = canonical_plain_dir(journal.root);
    // Step 3 has already dealt with this root, so it is not counted again here.
    if (!canonical) continue;
    // This name ends up in a path that may be deleted as a whole tree, so it must have the form of
    // a version folder before it is joined.
    if (!is_version_dir_name(journal.directory)) {
      ++scan.skipped;
      continue;
    }
    auto folder = join_checked(*canonical / ".qvz-managed" / journal.hash, journal.directory);
    if (!folder) {
      ++scan.skipped;
      continue;
    }
    // The key is built on the canonical root, exactly as step 5 builds its paths; the lookup there
    // compares paths and would miss another spelling.
    unfinished[*folder] = journal.file;
  }

  // 5. The leftovers of each root's managed folders.
  for (const auto& [canonical, spelling] : canonical_roots) {
    const std::filesystem::path marker = canonical / ".qvz-managed";
    auto marker_info = platform::probe(marker);
    if (!marker_info) {
      ++scan.skipped;
      continue;
    }
    // A root without the managed folder has had no builds put in it, which is no obstacle and is
    // not counted.
    if (marker_info->type == platform::FileType::missing) continue;
    if (marker_info->type != platform::FileType::directory) {
      ++scan.skipped;
      continue;
    }
    auto builds = platform::list_directory(marker);
    if (!builds) {
      ++scan.skipped;
      continue;
    }
    ResidueLocation location{spelling, 0, 0};
    for (const auto& build : *builds) {
      if (build.name.size() != 64 || !is_hex(build.name)) continue;
      const std::filesystem::path folder = text::join_utf8(marker, build.name);
      if (build.type != platform::FileType::directory) {
        ++scan.skipped;
        continue;
      }
      auto contents = platform::list_directory(folder);
      if (!contents) {
        ++scan.skipped;
        continue;
      }
      for (const auto& entry : *contents) {
        if (!json::is_valid_utf8(entry.name)) continue;
        const std::filesystem::path path = text::join_utf8(folder, entry.name);
        std::optional<std::filesystem::path> companion;
        bool directory = false;
        // A version folder is residue only through this map; one that no unresolved journal names
        // falls through to the last branch and is left alone.
        if (auto it = unfinished.find(path); it != unfinished.end()) {
          directory = true;
          // The journal travels with its folder, so that cleaning can remove both.
          companion = it->second;
        } else if (entry.name.size() == 12 && entry.name.starts_with("stage-") &&
                   is_alnum(std::string_view(entry.name).substr(6))) {
          directory = true;
        } else if (entry.name.size() == 81 && entry.name.starts_with("download-") &&
                   entry.name.ends_with(".partial") && is_hex(std::string_view(entry.name).substr(9, 64))) {
          directory = false;
        } else {
          continue;
        }
        auto info = platform::probe(path);
        // The entry may have gone or been replaced since the listing. Links are refused whatever
        // their name says.
        if (!info || info->type == platform::FileType::symlink || info->type == platform::FileType::missing) {
          ++scan.skipped;
          continue;
        }
        ResidueItem item{path, directory, 0, info->modified_ns, companion};
        if (directory) {
          // A folder that cannot be read to the bottom is skipped, so cleaning will not touch it
          // either.
          if (info->type != platform::FileType::directory || !tree_bytes(path, item.bytes)) {
            ++scan.skipped;
            continue;
          }
        } else {
          if (info->type != platform::FileType::regular) {
            ++scan.skipped;
            continue;
          }
          item.bytes = info->size;
        }
        ++location.items;
        location.bytes = saturating_add(location.bytes, item.bytes);
        scan.items.push_back(std::move(item));
      }
    }
    if (location.items > 0) scan.locations.push_back(std::move(location));
  }
  // Directory listings have no fixed order. Sorting makes the revision depend on what was found
  // and not on the order in which it was found.
  std::stable_sort(scan.items.begin(), scan.items.end(),
                   [](const ResidueItem& a, const ResidueItem& b) { return a.path.compare(b.path) < 0; });
  scan.revision = revision_of(scan.items);
  return scan;
}

// Without a revision this only reports and deletes nothing. With one it deletes the items of a
// fresh scan, provided that scan still yields the same revision.
std::expected<ResidueReport, ManagedError> clean_install_residue(
    const std::filesystem::path& managed_builds, const std::vector<std::filesystem::path>& roots,
    const std::optional<std::string>& revision) {
  auto scan = scan_install_residue(managed_builds, roots);
  if (!scan) return std::unexpected(scan.error());
  if (!revision)
    return ResidueReport{std::move(scan->locations), std::move(scan->revision), scan->skipped, 0, 0};
  // A download that has grown since the report changes its size and so the revision, and nothing
  // is deleted. The caller has to fetch a new report first.
  if (*revision != scan->revision) return std::unexpected(ManagedError::residue_changed);
  std::uint64_t removed = 0;
  for (const ResidueItem& item : scan->items) {
    // Deleting takes time, so the folders above each item are checked again; a link put in their
    // place would lead the deletion elsewhere.
    if (!canonical_plain_dir(item.path.parent_path())) continue;
    auto info = platform::probe(item.path);
    if (!info) continue;
    if (item.directory) {
      if (info->type != platform::FileType::directory || !platform::remove_tree(item.path)) continue;
    } else {
      if (info->type != platform::FileType::regular || !platform::remove_file(item.path)) continue;
    }
    // The journal goes last. If it went first and the folder then stayed, no later scan would
    // recognise that folder as unfinished. When only the journal cannot be deleted, the item
    // counts as failed although its folder is gone.
    if (item.companion && !platform::remove_file(*item.companion)) continue;
    ++removed;
  }
  auto after = scan_install_residue(managed_builds, roots);
  if (!after) return std::unexpected(after.error());
  // Locations, revision and skipped describe the state after cleaning, while the last two numbers
  // describe the attempt: with 5 items found and 3 removed, 2 failed.
  return ResidueReport{std::move(after->locations), std::move(after->revision), after->skipped, removed,
                       scan->items.size() - removed};
}

// Writes the report as one JSON object with its keys in a fixed order. With no locations the array
// is simply empty.
std::expected<std::string, std::string> write_residue_report(const ResidueReport& report) {
  std::string out = "{\"locations\":[";
  bool first = true;
  for (const ResidueLocation& location : report.locations) {
    // JSON text must be valid UTF-8, so one path that is not refuses the whole report, and the
    // partly built text is dropped.
    if (!json::is_valid_utf8(text::utf8_of(location.path)))
      return std::unexpected("path contains invalid UTF-8 characters");
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"path\":");
    json::write_string(text::utf8_of(location.path), out);
    out.append(",\"items\":");
    json::write_unsigned(location.items, out);
    out.append(",\"bytes\":");
    json::write_unsigned(location.bytes, out);
    out.push_back('}');
  }
  out.append("],\"revision\":");
  json::write_string(report.revision, out);
  out.append(",\"skipped\":");
  json::write_unsigned(report.skipped, out);
  out.append(",\"removed\":");
  json::write_unsigned(report.removed, out);
  out.append(",\"failed\":");
  json::write_unsigned(report.failed, out);
  out.push_back('}');
  return out;
}

}  // namespace quillmere::managed
