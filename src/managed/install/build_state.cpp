/*
 * Gathers what is known of one build and writes it as JSON text. build_state_snapshot first deals
 * with a leftover save restore journal, then combines the tracker's view with the state record
 * through state_from_record, which in turn asks launch_settings_view about the active version.
 * write_build_state is a separate last step that reads no files and fails only on a path that is
 * not valid UTF-8.
 */
#include "managed/install/build_state.hpp"

#include "bridge/app.hpp"
#include "json/write.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/install/session_arms.hpp"
#include "managed/state/launch_options.hpp"
#include "managed/state/locks.hpp"
#include "platform/files.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {

// A version without launch options still gets a view when its arguments set a console mode; the
// options list is then empty.
std::optional<LaunchSettingsView> launch_settings_view(const Version& version) {
  const auto console = console_mode_from_args(version.arguments);
  if (version.launch_options.empty() && !console) return std::nullopt;
  LaunchSettingsView view;
  view.options = version.launch_options;
  view.reset = !options_compatible(version.selected_options, version.launch_options).has_value();
  if (console) view.defaults.console = console->mode;
  view.selected = effective_launch_choices(version);
  return view;
}

ManagedBuildState state_from_record(const Record* record, RunView run) {
  ManagedBuildState state;
  state.run = std::move(run);
  // Without a record, as after a finished uninstall, only the run part is filled and the rest
  // keeps its defaults.
  if (!record) return state;
  state.install_root = record->root;
  state.cleanup_pending = record->cleanup_pending;
  // While an uninstall is unfinished both versions are cleared in the record, so the state then
  // shows an install root and the cleanup mark but neither a current nor a previous version.
  if (const Version* current = record->current_version()) {
    state.current = VersionView{current->release_id, current->version, current->asset_id, current->digest,
                                current->variant_id};
    state.game_directory = current->game_directory;
    state.game_base = current->game_base;
    state.launch_settings = launch_settings_view(*current);
  }
  if (const Version* previous = record->previous_version()) {
    state.previous_version = previous->version;
    state.previous_digest = previous->digest;
  }
  return state;
}

namespace {

void write_text(const std::optional<std::string>& text, std::string& out) {
  if (text) {
    json::write_string(*text, out);
  } else {
    out.append("null");
  }
}

constexpr std::string_view invalid_path_text = "path contains invalid UTF-8 characters";

bool write_path(const std::optional<std::filesystem::path>& path, std::string& out) {
  if (!path) {
    out.append("null");
    return true;
  }
  const std::string utf8 = text::utf8_of(*path);
  // A POSIX file name may hold bytes that are not UTF-8, and JSON text must not. The test runs
  // before anything is appended, and the caller then drops the whole text.
  if (!json::is_valid_utf8(utf8)) return false;
  json::write_string(utf8, out);
  return true;
}

}  // namespace

std::expected<std::string, std::string> write_build_state(const ManagedBuildState& state) {
  std::string out = "{";
  // Left out entirely when absent, unlike `current`, which becomes null. The block can end in a
  // comma because "current" always follows it.
  if (state.launch_settings) {
    const LaunchSettingsView& view = *state.launch_settings;
    out.append("\"launchSettings\":{\"options\":");
    json::encode_into(view.options, out);
    out.append(view.reset ? ",\"reset\":true" : ",\"reset\":false");
    out.append(",\"defaults\":");
    json::encode_into(view.defaults, out);
    out.append(",\"selected\":");
    json::encode_into(view.selected, out);
    out.append("},");
  }
  out.append("\"current\":");
  if (state.current) {
    const VersionView& v = *state.current;
    out.append("{\"releaseId\":");
    json::write_string(v.release_id, out);
    out.append(",\"version\":");
    json::write_string(v.version, out);
    out.append(",\"assetId\":");
    json::write_string(v.asset_id, out);
    out.append(",\"digest\":");
    json::write_string(v.digest, out);
    // Also left out rather than written as null.
    if (v.variant_id) {
      out.append(",\"variantId\":");
      json::write_string(*v.variant_id, out);
    }
    out.push_back('}');
  } else {
    out.append("null");
  }
  out.append(",\"previousVersion\":");
  write_text(state.previous_version, out);
  out.append(",\"previousDigest\":");
  write_text(state.previous_digest, out);
  out.append(",\"gameDirectory\":");
  if (!write_path(state.game_directory, out)) return std::unexpected(std::string(invalid_path_text));
  out.append(",\"gameBase\":");
  write_text(state.game_base, out);
  out.append(",\"installRoot\":");
  if (!write_path(state.install_root, out)) return std::unexpected(std::string(invalid_path_text));
  out.append(state.run.running ? ",\"running\":true" : ",\"running\":false");
  out.append(",\"exitCode\":");
  // Tests whether there is a code, not its value: an exit code of 0 is written as 0, and null
  // means that none is known.
  if (state.run.exit_code) {
    json::write_integer(static_cast<std::int64_t>(*state.run.exit_code), out);
  } else {
    out.append("null");
  }
  out.append(state.run.stopped_by_user ? ",\"stoppedByUser\":true" : ",\"stoppedByUser\":false");
  out.append(",\"launchDiagnostic\":");
  // Already JSON, so it is appended raw; write_string would turn the object into a quoted string.
  out.append(state.run.launch_diagnostic ? *state.run.launch_diagnostic : std::string("null"));
  out.append(state.cleanup_pending ? ",\"cleanupPending\":true}" : ",\"cleanupPending\":false}");
  return out;
}

std::expected<ManagedBuildState, ManagedError> build_state_snapshot(bridge::App& app,
                                                                    const ManagedRoot& root) {
  auto journal = join_checked(root.root, "save-backups/restore.json");
  if (!journal) return std::unexpected(journal.error());
  auto info = platform::probe(*journal);
  if (!info) return std::unexpected(ManagedError::io);
  // Anything at the journal's path counts, not only a plain file. With no journal the lock is not
  // touched, so a snapshot can then be taken while someone holds it.
  if (info->type != platform::FileType::missing) {
    if (auto polled = poll_running_game(app); !polled) return std::unexpected(polled.error());
    auto lock = try_lock_file(root.root, runtime_lock_name, false);
    if (!lock) return std::unexpected(lock.error());
    // Without registered save arms the journal stays where it is and the state is still reported.
    if (const SaveArms* arms = app.states().find<SaveArms>(); arms && arms->recover) {
      if (auto recovered = arms->recover(root.root, root.build_id); !recovered) {
        return std::unexpected(recovered.error());
      }
    }
  }
  // Read after the recovery, so that the answer describes the build as the restore left it.
  auto run = run_view(app, root.build_id);
  if (!run) return std::unexpected(run.error());
  auto record = read_state_record(state_record_path(root));
  if (!record) return std::unexpected(record.error());
  // The pointer leads into the local `record`; state_from_record copies what it needs, so nothing
  // in the result refers to it afterwards.
  return state_from_record(*record ? &**record : nullptr, std::move(*run));
}

}  // namespace quillmere::managed
