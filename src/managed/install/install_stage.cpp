/*
 * Installs one planned package as a new version folder and makes it current. install_stage settles
 * earlier leftovers, picks the folders, checks the space, then downloads, verifies and unpacks
 * inside a temporary stage folder. The player's saves and settings are brought over before the
 * switch. Activation writes a journal, renames the payload into place and writes the state record,
 * so an interruption can be resolved by the next call. Until the rename the new files sit inside
 * the stage folder, which is removed on return; the partial download lies beside it and outlasts
 * it.
 */
#include "managed/install/install_stage.hpp"

#include <limits>
#include <system_error>
#include <thread>

#include "bridge/app.hpp"
#include "managed/files/digest.hpp"
#include "managed/files/executable_check.hpp"
#include "managed/files/plain_paths.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/files/zone_mark.hpp"
#include "managed/folders/game_directory.hpp"
#include "managed/folders/game_folder.hpp"
#include "managed/install/carry_over.hpp"
#include "managed/install/managed_folder.hpp"
#include "managed/install/session_arms.hpp"
#include "managed/state/pending.hpp"
#include "managed/zip/extract_zip.hpp"
#include "platform/disk_space.hpp"
#include "platform/fault_point.hpp"
#include "platform/files.hpp"
#include "platform/program_mode.hpp"
#include "platform/random.hpp"

namespace quillmere::managed {

namespace {

// Removes the stage folder when the stage returns, whatever the outcome.
class StageFolder {
 public:
  explicit StageFolder(std::filesystem::path path) : path_(std::move(path)) {}
  // Copying is ruled out because each copy would delete the same tree when it ends.
  StageFolder(const StageFolder&) = delete;
  StageFolder& operator=(const StageFolder&) = delete;
  // A destructor has nobody to report to, so the result is dropped. A folder that stays behind is
  // taken away by remove_stage_dirs in a later install.
  ~StageFolder() { (void)platform::remove_tree(path_); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::expected<std::filesystem::path, ManagedError> choose_game_folder(const StageInputs& in,
                                                                      const std::optional<Record>& record) {
  // The package names a game base but the caller supplied no catalog entry for it, so there is
  // nothing to check a folder against.
  if (!in.game) return std::unexpected(ManagedError::invalid_manifest);
  // The folder the player chose comes first, then the one the current version uses if it is for
  // the same game base, and last a search.
  std::optional<std::filesystem::path> folder = in.game_directory;
  if (!folder && record) {
    if (const Version* current = record->current_version();
        current && current->game_base == in.plan.game_base && current->game_directory) {
      folder = current->game_directory;
    }
  }
  if (!folder) {
    auto found = resolve_game_directory(in.root.root, in.root.build_id, *in.plan.game_base, *in.game);
    if (!found) return std::unexpected(found.error());
    // The search itself worked but found no folder, which is a different answer from a search that
    // failed.
    if (!*found) return std::unexpected(ManagedError::game_directory);
    folder = std::move(*found);
  }
  // Every candidate passes this check, including one remembered from the current version, since
  // the game may have been moved or removed since then.
  if (auto usable = check_game_folder(*folder, *in.game); !usable) return std::unexpected(usable.error());
  return *folder;
}

// The entry program becomes executable only once it is verified.
std::expected<void, ManagedError> mark_executable(const std::filesystem::path& entry) {
  auto fd = platform::open_file(entry, platform::OpenMode::read);
  if (!fd) return std::unexpected(ManagedError::io);
  if (!platform::mark_runnable(*fd)) return std::unexpected(ManagedError::io);
  return {};
}

}  // namespace

// Returns the bytes still to download plus the unpacked size, or nothing when the sum would
// overflow. With 100 bytes, 30 of them already there, and 250 unpacked, the need is 70 + 250 =
// 320. The margin is not part of the result, but it is proved to fit, so the caller can add it
// without wrapping.
std::optional<std::uint64_t> install_space_need(std::uint64_t bytes, std::uint64_t partial,
                                                std::uint64_t extracted) {
  // A partial file larger than the package would wrap the unsigned subtraction, so it counts as
  // nothing left to download.
  const std::uint64_t remaining = bytes >= partial ? bytes - partial : 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (remaining > max - extracted) return std::nullopt;
  const std::uint64_t need = remaining + extracted;
  if (need > max - free_space_margin) return std::nullopt;
  return need;
}

// Fills the payload folder and returns the list of shipped files that later tells them from the
// player's own. A zip is unpacked under the limit of plan.extracted_bytes; any other format is one
// program file, copied to the entry path. Both ways then meet the same entry checks. The package's
// digest is not tested here, so the caller must do that before using the result.
std::expected<std::vector<InstalledFile>, ManagedError> extract_archive_step(
    const PackagePlan& plan, const std::filesystem::path& package, const std::filesystem::path& payload) {
  std::vector<InstalledFile> files;
  if (plan.format == catalog::RuntimeFormat::zip) {
    if (auto done = zip::extract_zip_package(package, payload, plan.extracted_bytes, files); !done) {
      return std::unexpected(done.error());
    }
  } else {
    auto target = join_checked(payload, plan.entry);
    if (!target) return std::unexpected(target.error());
    // The entry may lie in subfolders of the payload, and these have to exist before the copy.
    if (!platform::create_directories(target->parent_path())) return std::unexpected(ManagedError::io);
    auto copied = copy_plain_file(package, *target);
    if (!copied) return std::unexpected(ManagedError::io);
    if (auto marked = write_zone_identifier(*target); !marked) return std::unexpected(marked.error());
    // The package is the entry file itself, so the plan's digest is recorded without hashing the
    // copy. It holds because install_stage rejects a package with any other digest.
    files.push_back({plan.entry, plan.digest});
  }
  auto entry = join_checked(payload, plan.entry);
  if (!entry) return std::unexpected(entry.error());
  // A package can unpack without error and still lack the promised entry, or have a folder at that
  // path; both end as missing_entry.
  auto entry_info = platform::probe(*entry);
  if (!entry_info || entry_info->type != platform::FileType::regular) {
    return std::unexpected(ManagedError::missing_entry);
  }
  if (auto program = is_pe_executable(*entry); !program) return std::unexpected(program.error());
  if (auto marked = mark_executable(*entry); !marked) return std::unexpected(marked.error());
  // The working directory must already exist as a plain folder in the unpacked payload; it is not
  // created here.
  if (plan.working_directory) {
    auto folder = join_checked(payload, *plan.working_directory);
    if (!folder) return std::unexpected(folder.error());
    if (auto plain = require_plain_dir(*folder); !plain) return std::unexpected(plain.error());
  }
  return files;
}

std::expected<void, ManagedError> install_stage(bridge::App& app, const StageInputs& in) {
  const PackagePlan& plan = in.plan;
  // 1, 2. An interrupted earlier activation is finished or undone; an unfinished uninstall blocks.
  if (auto resolved = resolve_pending_operation(in.root); !resolved) return std::unexpected(resolved.error());
  // Read only after the pending operation is resolved, since resolving it may change what the
  // record says.
  auto stored = read_state_record(state_record_path(in.root));
  if (!stored) return std::unexpected(stored.error());
  std::optional<Record> record = std::move(*stored);
  if (record && record->cleanup_pending) return std::unexpected(ManagedError::cleanup_pending);

  // 3. The install root: the record's, or for a first install the preferred one or the default.
  std::filesystem::path install_root;
  if (record) {
    // Once a record exists its root is kept and a preferred root in the request has no effect,
    // because the versions in the record lie under that root.
    install_root = record->root;
  } else if (in.preferred_root) {
    install_root = *in.preferred_root;
  } else {
    install_root = in.root.root / default_install_root_name;
    // Only the default root is created here; a preferred root is taken as given.
    if (!platform::create_directories(install_root)) return std::unexpected(ManagedError::io);
  }

  // 4. The game folder, for a package that needs one.
  std::optional<std::filesystem::path> game_directory;
  if (plan.game_base) {
    auto folder = choose_game_folder(in, record);
    if (!folder) return std::unexpected(folder.error());
    game_directory = std::move(*folder);
  }

  // 5. The same file is already active.
  if (record) {
    // Release, asset and digest must all match the current version. An older version in the record
    // with the same three values does not stop the install.
    if (const Version* current = record->current_version(); current && current->release_id == in.release_id &&
                                                            current->asset_id == in.asset_id &&
                                                            current->digest == plan.digest) {
      // A process that died after recording this version left its stage folder; nothing later would
      // take it away, since every further install of this file ends here.
      if (auto managed = managed_marker_path(in.root, install_root, false)) {
        if (auto removed = remove_stage_dirs(*managed); !removed) return std::unexpected(removed.error());
      }
      return std::unexpected(ManagedError::already_installed);
    }
  }

  // 6 to 8. The build's managed folder, the partial download, and leftovers of other files and crashes.
  auto managed = managed_marker_path(in.root, install_root, true);
  if (!managed) return std::unexpected(managed.error());
  // The name depends on the digest alone and the file lies outside the stage folder. A later
  // attempt at the same package finds it again, and discard_download builds the same name to
  // delete it.
  auto partial = join_checked(*managed, "download-" + plan.digest + ".partial");
  if (!partial) return std::unexpected(partial.error());
  // The partial file of this package is passed along so that it is spared while those of other
  // packages go.
  if (auto removed = remove_stale_partials(*managed, *partial); !removed)
    return std::unexpected(removed.error());
  if (auto removed = remove_stage_dirs(*managed); !removed) return std::unexpected(removed.error());

  // 9. Free space for what remains to download, the unpacked version and a margin.
  auto partial_info = platform::probe(*partial);
  if (!partial_info) return std::unexpected(ManagedError::io);
  std::uint64_t partial_bytes = 0;
  if (partial_info->type == platform::FileType::regular) {
    // What is already on disk lowers the space still needed. Anything at this path that is neither
    // a regular file nor missing is refused.
    partial_bytes = partial_info->size;
  } else if (partial_info->type != platform::FileType::missing) {
    return std::unexpected(ManagedError::unsafe_path);
  }
  const auto need = install_space_need(plan.bytes, partial_bytes, plan.extracted_bytes);
  if (!need) return std::unexpected(ManagedError::insufficient_space);
  auto free = platform::available_space(*managed);
  if (!free) return std::unexpected(ManagedError::io);
  // This sum cannot overflow, because install_space_need returned nothing for any need that leaves
  // no room for the margin.
  if (*free < *need + free_space_margin) return std::unexpected(ManagedError::insufficient_space);

  // 10. The stage folder and its payload folder; removed whenever the stage returns from here on.
  const std::string suffix = platform::random_alphanumeric(6);
  const std::string stage_name = "stage-" + suffix;
  if (!platform::create_directory(*managed / stage_name, 0700)) return std::unexpected(ManagedError::io);
  // The guard is set up only after the folder was created. If creation fails, for instance because
  // the name is taken, nothing that belongs to someone else is deleted.
  StageFolder stage(*managed / stage_name);
  const std::filesystem::path payload = stage.path() / "payload";
  if (!platform::create_directories(payload)) return std::unexpected(ManagedError::io);

  // 11 to 13. Download, then verify the complete file once more.
  const std::filesystem::path package = stage.path() / "download";
  {
    ProgressReporter reporter(ProgressReporter::Form::install, plan.bytes, in.progress);
    DownloadTarget target{*partial, package, plan.bytes, plan.digest};
    if (auto downloaded = run_blocking_download(in.urls, target, *in.control, *in.clock, in.speed_cap_mbps,
                                                reporter, in.network);
        !downloaded) {
      return std::unexpected(downloaded.error());
    }
  }
  // The progress callback may be empty, so it is tested before the call.
  if (in.progress) in.progress(progress_json({"verifying", plan.bytes, plan.bytes}));
  auto package_info = plain_file_metadata(package);
  if (!package_info) return std::unexpected(package_info.error());
  // The size is compared before the package is hashed and unpacked, since it is already at hand
  // and costs no further reading.
  if (package_info->size != plan.bytes) return std::unexpected(ManagedError::size_mismatch);
  // 14. Unpack and check the entry. The package is hashed again while it is unpacked (both only read it); a
  // digest that does not match wins over whatever the unpacking answered, and its payload goes with the
  // stage.
  std::expected<std::string, ManagedError> digest = std::unexpected(ManagedError::state);
  // Both results start as errors so that neither can pass for a success before it is assigned. If
  // the one-after-the-other path finds a wrong digest, files keeps this value and the digest check
  // below answers first.
  std::expected<std::vector<InstalledFile>, ManagedError> files = std::unexpected(ManagedError::state);
  try {
    // The thread writes only digest while this one writes only files. The jthread joins at the end
    // of the try block, so both are complete when they are read below.
    std::jthread hashing([&] { digest = file_sha256_hex(package); });
    files = extract_archive_step(plan, package, payload);
  } catch (const std::system_error&) {  // no thread to spare: one after the other
    digest = file_sha256_hex(package);
    // Without the second thread the digest is known first, so a package that does not match is not
    // unpacked at all.
    if (digest && *digest == plan.digest) files = extract_archive_step(plan, package, payload);
  }
  if (!digest) return std::unexpected(digest.error());
  if (*digest != plan.digest) return std::unexpected(ManagedError::digest_mismatch);
  if (!files) return std::unexpected(files.error());
  (void)platform::remove_file(package);  // the unpacked copy is what counts from here on

  Version version;
  // The stage folder and the version folder share one random suffix, so "stage-Ab3dE9" turns into
  // "version-Ab3dE9".
  version.directory = "version-" + suffix;
  version.release_id = in.release_id;
  version.version = in.version;
  version.asset_id = in.asset_id;
  version.digest = plan.digest;
  version.variant_id = plan.variant_id;
  version.entry = plan.entry;
  version.working_directory = plan.working_directory;
  version.save_profile = plan.save_profile;
  version.game_process = plan.game_process;
  version.arguments = plan.arguments;
  version.launch_options = plan.launch_options;
  version.game_directory = game_directory;
  version.game_base = plan.game_base;
  if (plan.game_base && in.game) version.game_primary_executable = in.game->primary_exe;
  version.config_path = plan.config_path;
  version.game_environment_variable = plan.game_environment_variable;
  // The list moves into the version before the carry-over, which reads it there through a pointer.
  version.files = std::move(*files);

  // 15. The current version's save data is secured before the active version changes.
  Record base = record.value_or(Record{install_root, std::nullopt, std::nullopt, {}, false});
  // The hand-over gets the payload path, not the final one, because the new version is still in
  // the stage. On a first install base has no versions and no current one.
  const HandOverTarget target{payload, &version};
  if (auto handed = hand_over_save_data(app, in.root, base, &target); !handed) {
    return std::unexpected(handed.error());
  }

  // 16. The player's files of the active version, when it plays the same game base.
  if (const Version* current = base.current_version(); current && current->game_base == plan.game_base) {
    auto old_folder = check_version_dir_name(*managed, current->directory);
    if (!old_folder) return std::unexpected(old_folder.error());
    auto old_info = platform::probe(*old_folder);
    // If the active version's folder is gone there is nothing to carry, and the install goes on
    // without it.
    if (old_info && old_info->type == platform::FileType::directory) {
      const CarrySide from{*old_folder, &current->files, current->working_directory};
      const CarrySide to{payload, &version.files, plan.working_directory};
      if (auto carried = scan_install_manifest(from, to); !carried) return std::unexpected(carried.error());
    }
  }

  // 17 to 21. Activation: journal, rename, record, journal removal; each step durable before the next.
  auto version_dir = check_version_dir_name(*managed, version.directory);
  if (!version_dir) return std::unexpected(version_dir.error());
  if (!platform::sync_directory(payload)) return std::unexpected(ManagedError::io);
  // The journal names the install root and the new folder before that folder exists. If the
  // process stops between here and the record, resolve_pending_operation knows which folder is in
  // question.
  if (auto journal =
          write_pending_journal(pending_journal_path(in.root), Pending{install_root, version.directory});
      !journal) {
    return std::unexpected(journal.error());
  }
  platform::fault_point("install.journal-written");
  // Moves the finished payload out of the stage in one step and refuses to replace an existing
  // folder. From here on the stage guard no longer reaches the new version.
  if (!platform::rename_noreplace(payload, *version_dir)) return std::unexpected(ManagedError::io);
  if (!platform::sync_directory(*managed)) return std::unexpected(ManagedError::io);
  platform::fault_point("install.renamed");
  Record next = std::move(base);
  next.versions.push_back(std::move(version));
  // previous has to take the old index before current is overwritten. With two versions and
  // current at 1, the new one is appended at 2, previous becomes 1 and current 2. Older entries
  // keep their indexes because the new one goes to the end.
  next.previous = next.current;
  next.current = next.versions.size() - 1;
  // From this write on the new version is the current one. If it fails, the journal stays behind
  // for the next call to resolve.
  if (auto written = write_state_record(state_record_path(in.root), next); !written) {
    return std::unexpected(written.error());
  }
  platform::fault_point("install.recorded");
  // Ends with the same routine that opens the stage, so a normal finish and the recovery after an
  // interruption go through the same code.
  return resolve_pending_operation(in.root);
}

}  // namespace quillmere::managed
