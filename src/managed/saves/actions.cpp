/*
 * Reads a save action from JSON, carries it out on the store of save backups and answers with the
 * resulting state. The codec yields a kind and its text members; run_save_action then resolves the
 * live save location, computes a revision, performs the action and builds the reply. The reply
 * carries the revision, and a restore must send it back unchanged, which ties it to the state the
 * caller saw. The store's index is the state the steps share, and a stored backup is verified
 * before its files are restored or exported.
 */
#include "managed/saves/actions.hpp"

#include <algorithm>

#include "json/write.hpp"
#include "managed/files/digest.hpp"
#include "managed/saves/backups.hpp"
#include "managed/saves/legacy.hpp"
#include "managed/saves/restore.hpp"
#include "managed/saves/scan.hpp"
#include "platform/fault_point.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::json {
namespace {

using managed::SaveActionKind;

// The order must follow the values of SaveActionKind, because read_kind casts the position to the
// enum: "restore" at index 5 becomes the kind with value 5.
constexpr std::array<std::string_view, 7> kind_names = {"list",   "locate",  "search", "import",
                                                        "backup", "restore", "export"};
constexpr std::array<std::string_view, 1> name_keys = {"name"};
constexpr std::array<std::string_view, 2> restore_keys = {"id", "revision"};
constexpr std::array<std::string_view, 1> export_keys = {"id"};

// The members a kind needs, in the order the positional form expects them. An empty span means the
// kind has none; the spans stay valid because the arrays have static storage.
std::span<const std::string_view> payload_keys(SaveActionKind kind) {
  switch (kind) {
    case SaveActionKind::import:
    case SaveActionKind::backup:
      return name_keys;
    case SaveActionKind::restore:
      return restore_keys;
    case SaveActionKind::export_backup:
      return export_keys;
    default:
      return {};
  }
}

// Used for error texts of kinds that have members, so the default branch stands for export.
std::string_view variant_title(SaveActionKind kind) {
  switch (kind) {
    case SaveActionKind::import:
      return "struct variant Action::Import";
    case SaveActionKind::backup:
      return "struct variant Action::Backup";
    case SaveActionKind::restore:
      return "struct variant Action::Restore";
    default:
      return "struct variant Action::Export";
  }
}

// Expects a key from payload_keys; another key would be dropped without an error. The keys exclude
// each other, so the value is moved at most once.
void assign(managed::SaveActionRequest& out, std::string_view key, std::string value) {
  if (key == "name") out.name = std::move(value);
  if (key == "id") out.id = std::move(value);
  if (key == "revision") out.revision = std::move(value);
}

Result<SaveActionKind> read_kind(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "variant identifier"));
  for (std::size_t i = 0; i < kind_names.size(); ++i) {
    if (kind_names[i] == v.as_string()) return static_cast<SaveActionKind>(i);
  }
  return std::unexpected(unknown_variant(v.as_string(), kind_names.data(), kind_names.size()));
}

}  // namespace

// Accepts an array or an object. ["restore", "a", "r"] and an object with kind "restore", id "a"
// and revision "r" give the same request; anything else is a type error.
Result<managed::SaveActionRequest> Codec<managed::SaveActionRequest>::read(const Value& v) {
  managed::SaveActionRequest out;
  if (v.is_array()) {
    // The positional form: the kind, then the variant's members in order.
    const Array& items = v.as_array();
    if (items.empty()) return std::unexpected(invalid_length(0, "internally tagged enum Action"));
    auto kind = read_kind(items[0]);
    if (!kind) return std::unexpected(std::move(kind.error()));
    out.kind = *kind;
    const auto keys = payload_keys(out.kind);
    // Kinds without members return before the length test, so extra items after "list" are ignored
    // here just as extra members are in the object form.
    if (keys.empty()) return out;
    if (items.size() - 1 != keys.size()) {
      return std::unexpected(invalid_length(
          items.size() - 1,
          std::string(variant_title(out.kind)) + " with " + std::to_string(keys.size()) + " elements"));
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto text = Codec<std::string>::read(items[i + 1]);
      if (!text) return std::unexpected(std::move(text.error()));
      assign(out, keys[i], std::move(*text));
    }
    return out;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "internally tagged enum Action"));
  const Object& members = v.as_object();
  // The kind may stand after the other members yet decides which of them are allowed, so it is
  // looked up in a pass of its own. The loop goes on after a match in order to catch a second
  // "kind".
  const Value* tag = nullptr;
  for (const Member& m : members) {
    if (m.key != "kind") continue;
    if (tag) return std::unexpected(duplicate_field("kind"));
    tag = &m.value;
  }
  if (!tag) return std::unexpected(missing_field("kind"));
  auto kind = read_kind(*tag);
  if (!kind) return std::unexpected(std::move(kind.error()));
  out.kind = *kind;
  const auto keys = payload_keys(out.kind);
  if (keys.empty()) return out;  // list, locate and search ignore further members
  // One flag per expected key, by its position in `keys`. It catches repeated members here and
  // missing ones after the loop, where the first gap in key order is reported.
  std::vector<bool> seen(keys.size(), false);
  for (const Member& m : members) {
    if (m.key == "kind") continue;
    const auto at = std::find(keys.begin(), keys.end(), m.key);
    if (at == keys.end()) return std::unexpected(unknown_field(m.key, keys.data(), keys.size()));
    const auto i = static_cast<std::size_t>(at - keys.begin());
    if (seen[i]) return std::unexpected(duplicate_field(m.key));
    seen[i] = true;
    auto text = Codec<std::string>::read(m.value);
    if (!text) return std::unexpected(std::move(text.error()));
    assign(out, m.key, std::move(*text));
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!seen[i]) return std::unexpected(missing_field(keys[i]));
  }
  return out;
}

}  // namespace quillmere::json

namespace quillmere::managed {
namespace {

// Counted in code points after trimming, not in bytes: 60 Chinese characters of three bytes each
// are still accepted.
constexpr std::size_t backup_name_max = 60;
constexpr int export_name_attempts = 64;

// Decodes one scalar value of valid UTF-8 at `i`, advancing it.
char32_t next_scalar(std::string_view text, std::size_t& i) {
  const auto b = static_cast<unsigned char>(text[i]);
  // The lead byte tells how many bytes follow, and each of those adds six bits. C2 A0 has one
  // extra byte: 0x02 shifted by six, combined with 0x20, gives 0xA0, the no-break space. The bound
  // in the loop keeps it from reading past the end.
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  ++i;
  for (; extra > 0 && i < text.size(); --extra, ++i)
    c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return c;
}

// The code points with the Unicode White_Space property, independent of the locale. The zero-width
// space 0x200B is not among them and is not trimmed.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// A slot is visible to the build that made it, to a build listed in the versions of a slot without
// a source build, and, when it has no name, to a build whose saves lie in the same place. The last
// case lets builds that share a location see each other's automatic backups, while named ones do
// not become visible that way.
bool visible_to(const Slot& slot, std::string_view build_id, const std::optional<Location>& location) {
  if (slot.source_build == build_id) return true;
  if (slot.source_build.empty() && slot.versions.contains(std::string(build_id))) return true;
  return location && !slot.name && same_save_location(slot.origin, *location);
}

std::vector<BackupEntry> visible_backups(const Index& index, std::string_view build_id,
                                         const std::optional<Location>& location) {
  std::vector<BackupEntry> out;
  // Goes through the index backwards, so the last slot in the index is the first in the reply.
  for (auto it = index.slots.rbegin(); it != index.slots.rend(); ++it) {
    const Slot& slot = *it;
    if (!visible_to(slot, build_id, location)) continue;
    std::string source = slot.source_build;
    // A slot without a source build is shown under the first build in its versions; with no
    // versions either, there is nothing to show it under and it is left out.
    if (source.empty()) {
      if (slot.versions.empty()) continue;
      source = slot.versions.begin()->first;
    }
    const auto texts = slot.versions.find(source);
    if (texts == slot.versions.end()) continue;
    // Several version texts become one, such as "1.0 / 1.1". An empty result leaves the version
    // unset.
    std::string joined;
    for (std::size_t i = 0; i < texts->second.size(); ++i) {
      if (i) joined += " / ";
      joined += texts->second[i];
    }
    BackupEntry entry;
    entry.id = slot.id;
    entry.source_build = std::move(source);
    if (!joined.empty()) entry.version = std::move(joined);
    entry.path = location_display_path(slot.origin);
    entry.time = slot.time;
    entry.name = slot.name;
    entry.bytes = slot.bytes;
    // A backup with another layout is still listed but flagged; without a live location no stored
    // backup counts as compatible.
    entry.compatible = location && slot.origin.layout == location->layout;
    out.push_back(std::move(entry));
  }
  return out;
}

// Applies the same visibility rule as the list, so the id of a hidden slot finds nothing. The
// first match in index order wins. The pointer refers into the index and must not be used after
// its slots change.
const Slot* oldest_visible(const Index& index, std::string_view id, std::string_view build_id,
                           const std::optional<Location>& location) {
  for (const Slot& slot : index.slots) {
    if (slot.id == id && visible_to(slot, build_id, location)) return &slot;
  }
  return nullptr;
}

// Hashes a JSON array of build id, current directory, location or null, and the sharing builds.
// Quoting and commas keep neighbouring values apart, so "ab","c" and "a","bc" do not give the same
// text.
std::expected<std::string, ManagedError> revision_of(std::string_view build_id, const Version& current,
                                                     const std::optional<Location>& location,
                                                     const std::vector<std::string>& shared) {
  std::string text = "[";
  json::write_string(build_id, text);
  text.push_back(',');
  json::write_string(current.directory, text);
  text.push_back(',');
  if (location) {
    // File names need not be valid UTF-8 on every platform, but JSON text must be, so such a path
    // is refused before it is encoded.
    if (!json::is_valid_utf8(text::utf8_of(location->base))) return std::unexpected(ManagedError::state);
    json::encode_into(*location, text);
  } else {
    text.append("null");
  }
  text.push_back(',');
  json::encode_into(shared, text);
  text.push_back(']');
  return sha256_hex_bytes(text);
}

// An export is written under a hidden partial name and gets its final name once verified, so an interrupted
// export is never taken for a finished one (an import recognises exports by their name).
std::expected<std::filesystem::path, ManagedError> export_backup(const Location& backup,
                                                                 const std::filesystem::path& destination) {
  std::string suffix;
  std::filesystem::path partial;
  std::filesystem::path final_path;
  // One suffix serves both names. The final name is probed first, then the partial folder is
  // created, which claims it in one step; if either name is taken, a new suffix is drawn. The loop
  // stops as soon as `partial` is set, so `final_path` still belongs to it.
  for (int attempt = 0; attempt < export_name_attempts && partial.empty(); ++attempt) {
    suffix = platform::random_alphanumeric(6);
    final_path = destination / (std::string(export_folder_prefix) + suffix);
    auto taken = platform::probe(final_path);
    if (!taken) return std::unexpected(ManagedError::io);
    if (taken->type != platform::FileType::missing) continue;
    const std::filesystem::path candidate =
        destination / ("." + std::string(export_folder_prefix) + suffix + ".partial");
    auto made = platform::create_directory(candidate);
    if (made) {
      partial = candidate;
    } else if (made.error() != std::errc::file_exists) {
      return std::unexpected(ManagedError::io);
    }
  }
  if (partial.empty()) return std::unexpected(ManagedError::io);
  // From here on the partial folder exists, so errors go through this helper, which removes what
  // was copied so far.
  auto fail = [&](ManagedError e) -> std::expected<std::filesystem::path, ManagedError> {
    (void)platform::remove_tree(partial);
    return std::unexpected(e);
  };
  auto scan = scan_save_tree(backup);
  if (!scan) return fail(scan.error());
  if (auto copied = copy_save_tree(backup, partial, *scan); !copied) return fail(copied.error());
  platform::fault_point("export.copied");
  // The probe above may be out of date by now; the rename refuses to replace an entry that has
  // appeared under the final name since.
  if (!platform::rename_noreplace(partial, final_path)) return fail(ManagedError::io);
  // The partial name no longer exists after the rename, so there is nothing for `fail` to remove.
  // If the sync fails, "io" is returned and the renamed folder stays.
  if (!platform::sync_directory(destination)) return std::unexpected(ManagedError::io);
  return final_path;
}

}  // namespace

// The kinds with a title are the ones run_save_action refuses when no folder was picked; nullopt
// means the action needs no picker.
std::optional<std::string_view> save_action_picker_title(SaveActionKind kind) {
  switch (kind) {
    case SaveActionKind::locate:
      return "定位存档 / Locate saves";
    case SaveActionKind::import:
      return "选择旧存档 / Select previous saves";
    case SaveActionKind::export_backup:
      return "导出到 / Export to";
    default:
      return std::nullopt;
  }
}

// Trims white space at both ends and returns the rest unchanged. For two spaces, "Boss" and two
// spaces, `first` is 2 and `last` is 6, so bytes 2 to 6 are cut out. The UTF-8 check comes first
// because next_scalar relies on it.
std::expected<std::string, ManagedError> check_backup_name(std::string_view text) {
  if (!json::is_valid_utf8(text)) return std::unexpected(ManagedError::invalid_manifest);
  std::vector<std::pair<std::size_t, char32_t>> scalars;  // byte offset, value
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    scalars.emplace_back(at, next_scalar(text, i));
  }
  std::size_t first = 0;
  std::size_t last = scalars.size();
  while (first < last && is_white_space(scalars[first].second)) ++first;
  while (last > first && is_white_space(scalars[last - 1].second)) --last;
  const std::size_t count = last - first;
  // A name of nothing but white space trims to zero code points and is refused like an empty one.
  if (count == 0 || count > backup_name_max) return std::unexpected(ManagedError::invalid_manifest);
  // Runs after trimming, so a tab or line break at either end is simply cut off, while one inside
  // the name is an error.
  for (std::size_t i = first; i < last; ++i) {
    const char32_t c = scalars[i].second;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return std::unexpected(ManagedError::invalid_manifest);
  }
  const std::size_t begin = scalars[first].first;
  // `last` is one past the final kept code point; when nothing was trimmed at the end there is no
  // such entry, and the text's length is used.
  const std::size_t end = last < scalars.size() ? scalars[last].first : text.size();
  return std::string(text.substr(begin, end - begin));
}

std::expected<SaveReply, ManagedError> perform_save_action(const ManagedRoot& root,
                                                           const SaveActionRequest& action,
                                                           const std::optional<std::filesystem::path>& picked,
                                                           const EnvironmentReader& environment) {
  auto store = open_saves_store(root, environment);
  if (!store) return std::unexpected(store.error());
  return run_save_action(*store, root, action, picked);
}

// The order matters: locate runs first because it changes what the location resolves to, then
// location, sharing builds and revision are worked out for all kinds, then the action runs, and
// the reply is read from the store last.
std::expected<SaveReply, ManagedError> run_save_action(SavesStore& store, const ManagedRoot& root,
                                                       const SaveActionRequest& action,
                                                       const std::optional<std::filesystem::path>& picked) {
  auto installed = read_installed_build(root);
  if (!installed) return std::unexpected(installed.error());
  const Record& record = installed->record;
  const Version& current = installed->current;
  const bool has_profile = current.save_profile.has_value();

  if (action.kind == SaveActionKind::locate) {
    if (!picked) return std::unexpected(ManagedError::unsafe_path);
    auto chosen = classify_picked_folder(*picked, has_profile);
    if (!chosen) return std::unexpected(chosen.error());
    if (auto outside = check_location_outside_store(store.folder, *chosen); !outside) {
      return std::unexpected(outside.error());
    }
    // The new choice goes into the index in memory first, because the resolver works on the store.
    // This copy lets `refuse` take it back, so a rejected folder leaves the index as it was.
    const Index before = store.index;
    store.index.selected[root.build_id] = *chosen;
    auto resolved = resolve_save_location(store, root, record, current);
    auto refuse = [&](ManagedError e) -> std::expected<SaveReply, ManagedError> {
      store.index = before;
      return std::unexpected(e);
    };
    if (!resolved) return refuse(resolved.error());
    // The resolver may find nothing or settle on another place; in both cases the picked folder
    // would have no effect, so the choice is refused before it is written.
    if (!*resolved || !same_save_location(**resolved, *chosen)) return refuse(ManagedError::unsafe_path);
    if (auto scan = scan_save_tree(**resolved); !scan) return refuse(scan.error());
    if (auto written = write_saves_index(store); !written) return refuse(written.error());
  }

  // Resolved again after a locate, so everything below refers to the newly chosen place. Having no
  // location is not an error yet: list still works, while search, import, backup and restore
  // answer "missing-entry" themselves.
  auto resolved = resolve_save_location(store, root, record, current);
  if (!resolved) return std::unexpected(resolved.error());
  const std::optional<Location> location = std::move(*resolved);
  std::vector<std::string> shared;
  if (location) {
    auto found = shared_builds(root, store, *location);
    if (!found) return std::unexpected(found.error());
    shared = std::move(*found);
  }
  // Worked out before the action; the same value is compared for a restore and returned in the
  // reply.
  auto revision = revision_of(root.build_id, current, location, shared);
  if (!revision) return std::unexpected(revision.error());

  SaveReply reply;
  std::vector<LegacyEntry> legacy;
  switch (action.kind) {
    case SaveActionKind::list:
    case SaveActionKind::locate:
      break;
    case SaveActionKind::search: {
      if (!location) return std::unexpected(ManagedError::missing_entry);
      auto search = find_legacy_saves(root, record, *location);
      if (!search) return std::unexpected(search.error());
      legacy = std::move(search->entries);
      reply.skipped = search->skipped;
      break;
    }
    case SaveActionKind::import: {
      if (!picked) return std::unexpected(ManagedError::unsafe_path);
      if (!location) return std::unexpected(ManagedError::missing_entry);
      std::expected<Location, ManagedError> source = std::unexpected(ManagedError::unsafe_path);
      // A folder named like an export takes the layout of the live location instead of being
      // classified, so the layout comparison further down can fail just for other folders.
      if (is_export_folder_name(text::utf8_of(picked->filename()))) {
        auto base = check_save_location_path(*picked);
        if (!base) return std::unexpected(base.error());
        source = Location{std::move(*base), location->layout};
      } else {
        source = classify_picked_folder(*picked, has_profile);
      }
      if (!source) return std::unexpected(source.error());
      if (auto owner = check_location_owner(source->base, root.build_id); !owner) {
        return std::unexpected(owner.error());
      }
      if (source->layout != location->layout) return std::unexpected(ManagedError::unsafe_path);
      auto name = check_backup_name(action.name);
      if (!name) return std::unexpected(name.error());
      // An import is stored as a named backup with an empty version text and does not touch the
      // live saves; putting it in place takes a restore.
      if (auto made = create_save_backup(store, root.build_id, "", *source, *name); !made) {
        return std::unexpected(made.error());
      }
      break;
    }
    case SaveActionKind::backup: {
      if (!location) return std::unexpected(ManagedError::missing_entry);
      auto name = check_backup_name(action.name);
      if (!name) return std::unexpected(name.error());
      if (auto made = create_save_backup(store, root.build_id, current.version, *location, *name); !made) {
        return std::unexpected(made.error());
      }
      break;
    }
    case SaveActionKind::restore: {
      if (!location) return std::unexpected(ManagedError::missing_entry);
      // Compared before anything is written: if the location, the current directory or the sharing
      // builds have changed since the caller's reply, the restore stops here.
      if (action.revision != *revision) return std::unexpected(ManagedError::changed);
      Location backup;
      // These entries are not in the index, so the search is run again and the id must still turn
      // up; the location comes from that result, not from the request.
      if (action.id.starts_with("legacy-")) {
        auto search = find_legacy_saves(root, record, *location);
        if (!search) return std::unexpected(search.error());
        auto match = std::find_if(search->entries.begin(), search->entries.end(),
                                  [&](const LegacyEntry& e) { return e.id == action.id; });
        if (match == search->entries.end()) return std::unexpected(ManagedError::changed);
        backup = match->location;
      } else {
        const Slot* slot = oldest_visible(store.index, action.id, root.build_id, location);
        if (!slot) return std::unexpected(ManagedError::changed);
        auto verified = verify_save_backup(store.folder, *slot);
        if (!verified) return std::unexpected(verified.error());
        backup = std::move(*verified);
      }
      // Scanned before the automatic backup is made, so an unreadable source fails without adding
      // a backup. The transaction receives this scan.
      auto backup_scan = scan_save_tree(backup);
      if (!backup_scan) return std::unexpected(backup_scan.error());
      // The data about to be replaced gets its own automatic backup, so the restore can be taken back.
      auto live = create_save_backup(store, root.build_id, current.version, *location, std::nullopt);
      if (!live) return std::unexpected(live.error());
      if (auto restored = run_restore_transaction(store.folder, *location, *live, backup, *backup_scan);
          !restored) {
        return std::unexpected(restored.error());
      }
      // Pruning waits until the restore is done, so it cannot remove the backup that is being
      // copied from.
      if (auto pruned = prune_save_backups(store, *location); !pruned) return std::unexpected(pruned.error());
      break;
    }
    case SaveActionKind::export_backup: {
      // No live location is needed for an export; the slot just has to be visible to this build.
      const Slot* slot = oldest_visible(store.index, action.id, root.build_id, location);
      if (!slot) return std::unexpected(ManagedError::changed);
      auto backup = verify_save_backup(store.folder, *slot);
      if (!backup) return std::unexpected(backup.error());
      if (!picked) return std::unexpected(ManagedError::unsafe_path);
      auto destination = check_save_location_path(*picked);
      if (!destination) return std::unexpected(destination.error());
      auto store_path = check_save_location_path(store.folder);
      if (!store_path) return std::unexpected(store_path.error());
      // An export inside the store would mix with the backups kept there, and one inside the live
      // location would become part of the saves, so both are refused.
      if (path_inside(*destination, *store_path)) return std::unexpected(ManagedError::unsafe_path);
      if (location && path_in_location(*destination, *location))
        return std::unexpected(ManagedError::unsafe_path);
      auto exported = export_backup(*backup, *destination);
      if (!exported) return std::unexpected(exported.error());
      reply.exported = std::move(*exported);
      break;
    }
  }

  // Read after the action, so a backup just made is included and a pruned one is gone.
  reply.backups = visible_backups(store.index, root.build_id, location);
  // Filled by a search alone; for other kinds the loop does nothing. These entries follow the
  // stored backups and count as compatible because the search was made for the current location.
  for (LegacyEntry& entry : legacy) {
    BackupEntry out;
    out.id = std::move(entry.id);
    out.source_build = std::move(entry.source_build);
    out.version = std::move(entry.version);
    out.path = std::move(entry.path);
    out.time = entry.time;
    out.bytes = entry.bytes;
    out.legacy = true;
    out.compatible = true;
    reply.backups.push_back(std::move(out));
  }
  if (location) {
    // Scanned after the action, so `has_data` tells whether files are there now, for example after
    // a restore.
    auto scan = scan_save_tree(*location);
    if (!scan) return std::unexpected(scan.error());
    reply.has_data = !scan->files.empty();
    reply.path = location_display_path(*location);
  }
  // Choosing a folder is offered when no location was found or the build has no save profile that
  // settles it.
  reply.can_locate = !location || !has_profile;
  reply.shared = std::move(shared);
  reply.revision = std::move(*revision);
  return reply;
}

}  // namespace quillmere::managed
