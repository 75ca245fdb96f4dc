// Where the store keeps things: the managed-builds folder, the files named after a build, the build's managed
// folder inside its install root, and the name rules of the folders the store creates and later recognises.
//
// A build id is never part of a file name; the files of a build are named by the SHA-256 of its id, so no id
// can name a path outside the folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "managed/error/managed_error.hpp"

namespace quillmere::bridge {
class App;
}

namespace quillmere::managed {

// The managed-builds folder together with one build id that has passed `check_build_id`.
struct ManagedRoot {
  std::filesystem::path root;
  std::string build_id;
};

inline constexpr std::string_view managed_builds_folder_name = "managed-builds";
inline constexpr std::string_view managed_marker_folder_name = ".qvz-managed";

// Build ids (and the other identifiers the commands take): 1 to 256 bytes of ASCII letters, digits, '.', '_'
// and '-', neither "." nor "..". Else "invalid-manifest".
[[nodiscard]] bool is_valid_identifier(std::string_view id);
[[nodiscard]] std::expected<void, ManagedError> check_build_id(std::string_view id);

// 64 lower-case hexadecimal digits of the SHA-256 of the id's bytes.
[[nodiscard]] std::string build_hash(std::string_view build_id);

// The application's local data folder joined with "managed-builds", resolved anew on every call and never
// created here. "state" when the application's folder is unknown.
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> managed_builds_dir(const bridge::App& app);
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> managed_builds_dir(
    const std::filesystem::path& local_data);

[[nodiscard]] std::filesystem::path state_record_path(const ManagedRoot& root);     // <root>/<H>.json
[[nodiscard]] std::filesystem::path pending_journal_path(const ManagedRoot& root);  // <root>/<H>.pending.json
[[nodiscard]] std::string download_lock_name(const ManagedRoot& root);              // <H>.download.lock

// <install root>/.qvz-managed/<H>, known to be a plain folder. The install root must be absolute and a plain
// folder ("unsafe-path"; "io" when its metadata cannot be read, a missing root included). With `create`,
// missing folders on the way are made first ("io" on failure); without it a missing managed folder is "io".
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> managed_marker_path(
    const ManagedRoot& root, const std::filesystem::path& install_root, bool create);

// Name rules of the folders and files the store recognises in a build's managed folder.
[[nodiscard]] bool is_version_dir_name(std::string_view name);       // "version-" + ASCII letters/digits
[[nodiscard]] bool is_stage_dir_name(std::string_view name);         // "stage-" + ASCII letters/digits
[[nodiscard]] bool is_partial_download_name(std::string_view name);  // "download-" + 64 hex + ".partial"
[[nodiscard]] bool is_restore_stage_name(std::string_view name);     // "qvz-restore-" + ASCII letters/digits

// <folder>/<name> after the name passed the version-folder rule ("unsafe-path") and `join_checked`.
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> check_version_dir_name(
    const std::filesystem::path& folder, std::string_view name);
// As `check_version_dir_name`, and the result must exist as a plain folder ("io" when its metadata cannot
// be read, a missing folder included; "unsafe-path" for anything else).
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> existing_version_dir(
    const std::filesystem::path& folder, std::string_view name);

// ASCII letters compared without regard to case: how the store compares version folder names.
[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace quillmere::managed
