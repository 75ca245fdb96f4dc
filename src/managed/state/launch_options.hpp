// Which launch options a package may offer, which choices a version allows, how the console mode is found
// in a build's arguments, and storing the player's choices for the build's current version.
//
//   list entry            chosen field   allowed values
//   "console"             console        "series-s", "series-x"
//   "orvik-resolution"    resolution     "720p", "1080p", "1440p", "2160p"
//   "orvik-controls"      controls       "pad", "mnk"
//
// All comparisons are byte for byte; letter case counts.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/schema.hpp"
#include "managed/error/managed_error.hpp"
#include "managed/state/choices.hpp"
#include "managed/state/records.hpp"

namespace quillmere::managed {

// The argument of `managed_launch_settings`: the version the page showed and the choices to store for it.
struct LaunchSettingsRequest {
  std::string build_id;
  std::string release_id;
  std::string asset_id;
  std::string digest;
  std::optional<std::string> variant_id;
  Choices selected;
};

struct ConsoleMode {
  std::size_t index = 0;  // the argument that carries the mode
  std::string mode;       // "series-x" or "series-s"
  friend bool operator==(const ConsoleMode&, const ConsoleMode&) = default;
};

// Success when every chosen field is in the list and has an allowed value, checked console, resolution,
// controls; else "invalid-manifest". No choice is always compatible.
[[nodiscard]] std::expected<void, ManagedError> options_compatible(const Choices& choices,
                                                                   const std::vector<std::string>& options);

// The single console argument: "--console" followed by "series-x"/"series-s" (the index is the value's), or
// "--series-x"/"--series-s" alone. Nothing when there is none, when "--console" is last or followed by
// anything else, or when a second console argument occurs.
[[nodiscard]] std::optional<ConsoleMode> console_mode_from_args(const std::vector<std::string>& arguments);

// A package's launch-options list, checked against its arguments and save profile: "console" needs a console
// argument, the two others the save profile "orvik" or "portable-orvik"; no other entry, none twice.
// A copy of the list, or "invalid-manifest".
[[nodiscard]] std::expected<std::vector<std::string>, ManagedError> check_launch_options(
    const std::vector<std::string>& options, const std::vector<std::string>& arguments,
    const std::optional<std::string>& save_profile);

// The stored choices when the version's list still allows them, else none at all.
[[nodiscard]] Choices effective_launch_choices(const Version& version);

// The version's arguments with the console argument replaced by the chosen mode ("--" + mode where the
// argument starts with "--", the bare mode otherwise). A console choice without a console argument is
// "invalid-manifest".
[[nodiscard]] std::expected<std::vector<std::string>, ManagedError> launch_settings_arguments(
    const Version& version);

// Stores the request's choices as the current version's `selected_options`. The caller holds "runtime.lock"
// exclusively. "not-installed" without a record or a valid current version; "changed" when the request
// names another version; "invalid-manifest" for choices the version does not allow. The record is written
// last, so every failure leaves it as it was.
[[nodiscard]] std::expected<void, ManagedError> apply_launch_settings(
    const std::filesystem::path& managed_builds, const LaunchSettingsRequest& request);

}  // namespace quillmere::managed

namespace quillmere::json {
template <>
struct Schema<managed::LaunchSettingsRequest> {
  using R = managed::LaunchSettingsRequest;
  static constexpr auto value = record<R>(
      "Request", Positional{6, 6}, Unknown::refuse, field<&R::build_id>("buildId"),
      field<&R::release_id>("releaseId"), field<&R::asset_id>("assetId"), field<&R::digest>("digest"),
      field<&R::variant_id>("variantId", Read::optional, Write::omit_if_absent),
      field<&R::selected>("selected"));
};
}  // namespace quillmere::json
