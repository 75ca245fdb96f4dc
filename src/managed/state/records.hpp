// A build's state record (<H>.json) and its pending-operation journal (<H>.pending.json), in their stored
// form: compact, snake_case keys in the order below, every key written (null for an absent value) except
// inside `selected_options`. Unknown keys are skipped on reading, except inside `selected_options`.
//
// Nothing is checked while reading beyond the JSON types: paths, names and digests are checked where they are
// used. `current` and `previous` are positions in `versions`; one at or beyond its end means no version.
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

namespace quillmere::managed {

struct InstalledFile {
  std::string path;    // '/'-separated, relative to the version folder
  std::string digest;  // lower-case hexadecimal SHA-256 as installed
  friend bool operator==(const InstalledFile&, const InstalledFile&) = default;
};

struct Version {
  std::string directory;  // "version-" + letters/digits, inside the build's managed folder
  std::string release_id;
  std::string version;
  std::string asset_id;
  std::string digest;  // normalised SHA-256 of the installed asset
  std::optional<std::string> variant_id;
  std::string entry;  // relative path of the executable started at launch
  std::optional<std::string> working_directory;
  std::optional<std::string> save_profile;  // "orvik", "portable-orvik"
  std::optional<std::string> game_process;  // "entry", "child"
  std::vector<std::string> arguments;
  std::vector<std::string> launch_options;
  Choices selected_options;
  std::optional<std::filesystem::path> game_directory;
  std::optional<std::string> game_base;
  std::optional<std::string> game_primary_executable;
  std::optional<std::string> config_path;
  std::optional<std::string> game_environment_variable;
  std::vector<InstalledFile> files;
  friend bool operator==(const Version&, const Version&) = default;
};

struct Record {
  std::filesystem::path root;  // the install root
  std::optional<std::uint64_t> current;
  std::optional<std::uint64_t> previous;
  std::vector<Version> versions;
  bool cleanup_pending = false;
  friend bool operator==(const Record&, const Record&) = default;

  // The version at `current` / `previous`, or null when absent or out of range.
  [[nodiscard]] const Version* current_version() const;
  [[nodiscard]] const Version* previous_version() const;
};

struct Pending {
  std::filesystem::path root;  // the install root of the interrupted operation
  std::string directory;       // the version folder it was activating
  friend bool operator==(const Pending&, const Pending&) = default;
};

// Nothing when the build has no record; "state" for a damaged one, "io" when it cannot be read.
[[nodiscard]] std::expected<std::optional<Record>, ManagedError> read_state_record(
    const std::filesystem::path& path);
[[nodiscard]] std::expected<void, ManagedError> write_state_record(const std::filesystem::path& path,
                                                                   const Record& record);
[[nodiscard]] std::expected<std::optional<Pending>, ManagedError> read_pending_journal(
    const std::filesystem::path& path);
[[nodiscard]] std::expected<void, ManagedError> write_pending_journal(const std::filesystem::path& path,
                                                                      const Pending& pending);

}  // namespace quillmere::managed

namespace quillmere::json {

template <>
struct Schema<managed::InstalledFile> {
  static constexpr auto value = record<managed::InstalledFile>(
      "InstalledFile", Positional{2, 2}, Unknown::skip, field<&managed::InstalledFile::path>("path"),
      field<&managed::InstalledFile::digest>("digest"));
};

template <>
struct Schema<managed::Version> {
  using V = managed::Version;
  static constexpr auto value = record<V>(
      "Version", Positional{19, 19}, Unknown::skip, field<&V::directory>("directory"),
      field<&V::release_id>("release_id"), field<&V::version>("version"), field<&V::asset_id>("asset_id"),
      field<&V::digest>("digest"), field<&V::variant_id>("variant_id", Read::optional),
      field<&V::entry>("entry"), field<&V::working_directory>("working_directory", Read::optional),
      field<&V::save_profile>("save_profile", Read::optional),
      field<&V::game_process>("game_process", Read::optional), field<&V::arguments>("arguments"),
      field<&V::launch_options>("launch_options", Read::defaulted),
      field<&V::selected_options>("selected_options", Read::defaulted),
      field<&V::game_directory>("game_directory", Read::optional),
      field<&V::game_base>("game_base", Read::optional),
      field<&V::game_primary_executable>("game_primary_executable", Read::optional),
      field<&V::config_path>("config_path", Read::optional),
      field<&V::game_environment_variable>("game_environment_variable", Read::optional),
      field<&V::files>("files"));
};

template <>
struct Schema<managed::Record> {
  using R = managed::Record;
  static constexpr auto value = record<R>(
      "Record", Positional{4, 5}, Unknown::skip, field<&R::root>("root"),
      field<&R::current>("current", Read::optional), field<&R::previous>("previous", Read::optional),
      field<&R::versions>("versions"), field<&R::cleanup_pending>("cleanup_pending", Read::defaulted));
};

template <>
struct Schema<managed::Pending> {
  static constexpr auto value = record<managed::Pending>("Pending", Positional{2, 2}, Unknown::skip,
                                                         field<&managed::Pending::root>("root"),
                                                         field<&managed::Pending::directory>("directory"));
};

}  // namespace quillmere::json
