/*
 * Derives the store's paths from a build id and an install root, and decides which names count as
 * the store's own. The id is hashed, and that hash names the record, the journal, the download
 * lock and the build's folder inside the install root. Paths below a folder go through
 * join_checked, and those that must exist are then required to be plain folders. The name
 * predicates work on the text alone and do not touch the disk.
 */
#include "managed/state/paths.hpp"

#include "bridge/app.hpp"
#include "managed/files/digest.hpp"
#include "managed/files/plain_paths.hpp"
#include "managed/files/relative_path.hpp"
#include "platform/files.hpp"
#include "text/ascii.hpp"

namespace quillmere::managed {
namespace {

// Spelled out as ranges because std::isalnum depends on the locale and is undefined for negative
// char values.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool prefix_then_alnum(std::string_view name, std::string_view prefix) {
  // The "<=" refuses a bare prefix, which the loop would let through for want of characters to
  // check. "version-a1" passes; "version-" and "version-a-1" do not.
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (!is_ascii_alnum(c)) return false;
  }
  return true;
}

}  // namespace

bool is_valid_identifier(std::string_view id) {
  // The two dot names need their own test because '.' is an allowed character; "..." passes.
  if (id.empty() || id.size() > 256 || id == "." || id == "..") return false;
  for (char c : id) {
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

std::expected<void, ManagedError> check_build_id(std::string_view id) {
  if (!is_valid_identifier(id)) return std::unexpected(ManagedError::invalid_manifest);
  return {};
}

std::string build_hash(std::string_view build_id) {
  // Ids that differ just in case, such as "Game" and "game", get different hashes and so separate
  // files, even on a file system that ignores case.
  return sha256_hex_bytes(build_id);
}

std::expected<std::filesystem::path, ManagedError> managed_builds_dir(
    const std::filesystem::path& local_data) {
  // A relative folder would make the result depend on the process's working directory, so it is
  // refused like an empty one.
  if (local_data.empty() || !local_data.is_absolute()) return std::unexpected(ManagedError::state);
  return local_data / managed_builds_folder_name;
}

std::expected<std::filesystem::path, ManagedError> managed_builds_dir(const bridge::App& app) {
  return managed_builds_dir(app.paths().local_data);
}

std::filesystem::path state_record_path(const ManagedRoot& root) {
  return root.root / (build_hash(root.build_id) + ".json");
}

std::filesystem::path pending_journal_path(const ManagedRoot& root) {
  return root.root / (build_hash(root.build_id) + ".pending.json");
}

std::string download_lock_name(const ManagedRoot& root) {
  return build_hash(root.build_id) + ".download.lock";
}

std::expected<std::filesystem::path, ManagedError> managed_marker_path(
    const ManagedRoot& root, const std::filesystem::path& install_root, bool create) {
  if (!install_root.is_absolute()) return std::unexpected(ManagedError::unsafe_path);
  // Checked before anything is created: with create set, create_directories would otherwise bring
  // a missing install root into being instead of reporting it.
  if (auto plain = require_plain_dir(install_root); !plain) return std::unexpected(plain.error());
  const std::string relative = std::string(managed_marker_folder_name) + "/" + build_hash(root.build_id);
  auto joined = join_checked(install_root, relative);
  if (!joined) return std::unexpected(joined.error());
  if (create && !platform::create_directories(*joined)) return std::unexpected(ManagedError::io);
  // Covers the final folder in both modes, whether it was just made, was there before or is
  // missing because create is false.
  if (auto plain = require_plain_dir(*joined); !plain) return std::unexpected(plain.error());
  return *joined;
}

bool is_version_dir_name(std::string_view name) {
  return prefix_then_alnum(name, "version-");
}
bool is_stage_dir_name(std::string_view name) {
  return prefix_then_alnum(name, "stage-");
}
bool is_restore_stage_name(std::string_view name) {
  return prefix_then_alnum(name, "qvz-restore-");
}

bool is_partial_download_name(std::string_view name) {
  constexpr std::string_view prefix = "download-", suffix = ".partial";
  // The exact length, 9 + 64 + 8 = 81, comes first, so prefix and suffix cannot overlap and the
  // substring below is precisely the 64 digits between them.
  if (name.size() != prefix.size() + 64 + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  for (char c : name.substr(prefix.size(), 64)) {
    // Either letter case is accepted, wider than the lower-case digits build_hash produces.
    if (!is_hex(c)) return false;
  }
  return true;
}

std::expected<std::filesystem::path, ManagedError> check_version_dir_name(const std::filesystem::path& folder,
                                                                          std::string_view name) {
  // The name rule leaves no room for separators or dots, so the result is a direct child of
  // folder.
  if (!is_version_dir_name(name)) return std::unexpected(ManagedError::unsafe_path);
  return join_checked(folder, name);
}

std::expected<std::filesystem::path, ManagedError> existing_version_dir(const std::filesystem::path& folder,
                                                                        std::string_view name) {
  auto path = check_version_dir_name(folder, name);
  if (!path) return path;
  if (auto plain = require_plain_dir(*path); !plain) return std::unexpected(plain.error());
  return path;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return text::iequals_ascii(a, b);
}

}  // namespace quillmere::managed
