/*
 * Checks a package's launch options and a player's choices against fixed value tables, and turns a
 * console choice into changed launch arguments. Two gates share the rules: check_launch_options
 * judges a package's list, options_compatible judges choices against that list.
 * console_mode_from_args locates the argument that launch_settings_arguments later overwrites.
 * apply_launch_settings ties them together: it settles a pending operation, loads the record,
 * checks the request, renders the arguments as a trial and then writes.
 */
#include "managed/state/launch_options.hpp"

#include <algorithm>
#include <array>

#include "managed/state/pending.hpp"

namespace quillmere::managed {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

template <std::size_t N>
bool one_of(const std::string& value, const std::array<std::string_view, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

constexpr std::array<std::string_view, 2> console_modes = {"series-s", "series-x"};
constexpr std::array<std::string_view, 4> resolutions = {"720p", "1080p", "1440p", "2160p"};
constexpr std::array<std::string_view, 2> control_schemes = {"pad", "mnk"};

}  // namespace

std::expected<void, ManagedError> options_compatible(const Choices& choices,
                                                     const std::vector<std::string>& options) {
  // A choice needs both its list entry and a table value: console "series-x" with an empty list
  // fails just as "series-z" does with "console" listed. Unset fields are skipped.
  if (choices.console && !(contains(options, "console") && one_of(*choices.console, console_modes))) {
    return std::unexpected(ManagedError::invalid_manifest);
  }
  if (choices.resolution &&
      !(contains(options, "orvik-resolution") && one_of(*choices.resolution, resolutions))) {
    return std::unexpected(ManagedError::invalid_manifest);
  }
  if (choices.controls &&
      !(contains(options, "orvik-controls") && one_of(*choices.controls, control_schemes))) {
    return std::unexpected(ManagedError::invalid_manifest);
  }
  return {};
}

std::optional<ConsoleMode> console_mode_from_args(const std::vector<std::string>& arguments) {
  std::optional<ConsoleMode> found;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::optional<ConsoleMode> here;
    if (argument == "--console") {
      // Both modes are 8 bytes long, so "--console --series-x" already fails here, because the
      // value would be 10 bytes.
      if (i + 1 >= arguments.size() || arguments[i + 1].size() != 8) return std::nullopt;
      here = ConsoleMode{i + 1, arguments[i + 1]};
    } else if (argument == "--series-x" || argument == "--series-s") {
      // Dropping the two dashes gives the same mode text as the two-argument form, so one table
      // serves both; the index is that of the flag itself.
      here = ConsoleMode{i, argument.substr(2)};
    } else {
      continue;  // this includes the value after "--console", which is looked at again as a plain argument
    }
    // A second console argument makes the result ambiguous even when it repeats the first, so
    // {"--series-x", "--series-x"} gives nothing.
    if (!one_of(here->mode, console_modes) || found) return std::nullopt;
    found = std::move(here);
  }
  return found;
}

std::expected<std::vector<std::string>, ManagedError> check_launch_options(
    const std::vector<std::string>& options, const std::vector<std::string>& arguments,
    const std::optional<std::string>& save_profile) {
  const bool orvik_profile = save_profile && (*save_profile == "orvik" || *save_profile == "portable-orvik");
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& entry = options[i];
    // The search covers just the entries before i and returns the end of that range when none
    // matches. For {"console", "console"} the second pass finds index 0, which is not position 1,
    // and the list is refused.
    if (std::find(options.begin(), options.begin() + static_cast<std::ptrdiff_t>(i), entry) !=
        options.begin() + static_cast<std::ptrdiff_t>(i)) {
      return std::unexpected(ManagedError::invalid_manifest);
    }
    if (entry == "console") {
      if (!console_mode_from_args(arguments)) return std::unexpected(ManagedError::invalid_manifest);
    } else if (entry == "orvik-controls" || entry == "orvik-resolution") {
      if (!orvik_profile) return std::unexpected(ManagedError::invalid_manifest);
    } else {
      return std::unexpected(ManagedError::invalid_manifest);
    }
  }
  return options;
}

Choices effective_launch_choices(const Version& version) {
  // One refused field discards the whole set: an allowed console choice is dropped too when the
  // stored resolution is no longer offered.
  if (!options_compatible(version.selected_options, version.launch_options)) return Choices{};
  return version.selected_options;
}

std::expected<std::vector<std::string>, ManagedError> launch_settings_arguments(const Version& version) {
  const Choices choices = effective_launch_choices(version);
  std::vector<std::string> arguments = version.arguments;
  // Resolution and controls leave the arguments untouched; console is the one choice rendered
  // here.
  if (!choices.console) return arguments;
  auto found = console_mode_from_args(arguments);
  if (!found) return std::unexpected(ManagedError::invalid_manifest);
  std::string& argument = arguments[found->index];
  // The form found is kept. {"--console", "series-s"} with "series-x" chosen changes index 1 to
  // "series-x", while {"--series-s"} becomes {"--series-x"}.
  argument = argument.starts_with("--") ? "--" + *choices.console : *choices.console;
  return arguments;
}

std::expected<void, ManagedError> apply_launch_settings(const std::filesystem::path& managed_builds,
                                                        const LaunchSettingsRequest& request) {
  const ManagedRoot root{managed_builds, request.build_id};
  // This comes before the record is read, and its failure ends the call with the choices unstored.
  if (auto resolved = resolve_pending_operation(root); !resolved) return resolved;

  const std::filesystem::path path = state_record_path(root);
  auto stored = read_state_record(path);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored || !(*stored)->current_version()) return std::unexpected(ManagedError::not_installed);
  Record record = std::move(**stored);
  // A reference into record, so the assignment to selected_options below is part of what gets
  // written.
  Version& version = record.versions[static_cast<std::size_t>(*record.current)];

  if (request.release_id != version.release_id || request.asset_id != version.asset_id ||
      request.digest != version.digest || request.variant_id != version.variant_id) {
    return std::unexpected(ManagedError::changed);
  }
  // Needed although the arguments are rendered below: effective_launch_choices would quietly
  // replace refused choices with none, the rendering would succeed, and the refused choices would
  // be stored.
  if (auto compatible = options_compatible(request.selected, version.launch_options); !compatible) {
    return compatible;
  }
  version.selected_options = request.selected;
  // The rendered arguments are thrown away. The call proves that a console choice has an argument
  // to replace before anything reaches the disk.
  if (auto rendered = launch_settings_arguments(version); !rendered) return std::unexpected(rendered.error());
  return write_state_record(path, record);
}

}  // namespace quillmere::managed
