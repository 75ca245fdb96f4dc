// What the page knows about one managed build (`ManagedBuildState`): its launch settings, the active and the
// previous version, where it is installed, whether it runs, how its last run ended, and whether an uninstall
// is unfinished. The reply of `managed_build_state`, `managed_build_action` and `managed_install`, always
// gathered by `build_state_snapshot` and written by `write_build_state`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/schema.hpp"
#include "managed/error/managed_error.hpp"
#include "managed/state/choices.hpp"
#include "managed/state/paths.hpp"
#include "managed/state/records.hpp"

namespace quillmere::bridge {
class App;
}

namespace quillmere::managed {

// The launch options the active version offers and what applies of the player's stored choices.
struct LaunchSettingsView {
  std::vector<std::string> options;
  bool reset = false;  // the stored choices are not allowed by `options` and are not applied
  Choices defaults;    // what the build's own arguments imply (the console mode)
  Choices selected;    // the stored choices when allowed
};

struct VersionView {
  std::string release_id;
  std::string version;
  std::string asset_id;
  std::string digest;
  std::optional<std::string> variant_id;
};

// What the run tracker knows of one build.
struct RunView {
  bool running = false;
  std::optional<std::int32_t> exit_code;
  bool stopped_by_user = false;
  std::optional<std::string> launch_diagnostic;  // the diagnostic of the last ended run, as compact JSON
};

struct ManagedBuildState {
  std::optional<LaunchSettingsView> launch_settings;
  std::optional<VersionView> current;
  std::optional<std::string> previous_version;
  std::optional<std::string> previous_digest;
  std::optional<std::filesystem::path> game_directory;
  std::optional<std::string> game_base;
  std::optional<std::filesystem::path> install_root;
  RunView run;
  bool cleanup_pending = false;
};

// The launch-settings view of a version, or none when it offers no option and its arguments carry no console
// mode.
[[nodiscard]] std::optional<LaunchSettingsView> launch_settings_view(const Version& version);

// The state from a record (or none) and the tracker's view of the build.
[[nodiscard]] ManagedBuildState state_from_record(const Record* record, RunView run);

// Compact JSON, keys in their fixed order; "path contains invalid UTF-8 characters" for a path that is not
// valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> write_build_state(const ManagedBuildState& state);

// First finishes an interrupted save restore (taking "runtime.lock" exclusively for it, "busy" when anyone
// holds it), then reads the tracker and the state record. A caller that holds "runtime.lock" itself gets
// "busy" whenever a restore journal exists, so the actions release theirs first.
[[nodiscard]] std::expected<ManagedBuildState, ManagedError> build_state_snapshot(bridge::App& app,
                                                                                  const ManagedRoot& root);

// An already-written JSON value, answered as it is.
struct JsonText {
  std::string text;
};

}  // namespace quillmere::managed

namespace quillmere::json {
template <>
struct Codec<managed::JsonText> {
  static Result<managed::JsonText> read(const Value&) { return std::unexpected(Error{"a reply is never read"}); }
  static void write(const managed::JsonText& value, std::string& out) { out.append(value.text); }
};
}  // namespace quillmere::json
