// The install folder for game builds: a fresh "Quillmere" folder dressed with the product's icon inside a
// location the player chose, and the free space of a folder's volume.
//
// Folder attributes (hidden, system, read-only) mean nothing to Linux file managers, so they are not set
// here: marking the folder read-only with chmod would make every later install into it fail. The files are
// written as the Windows shell expects them, so a folder copied there keeps its icon.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "bridge/folder_picker.hpp"
#include "json/schema.hpp"

namespace quillmere::services {

inline constexpr std::string_view product_folder_name = "Quillmere";
inline constexpr std::string_view folder_icon_name = "Quillmere.ico";
inline constexpr std::string_view default_picker_title = "选择新建 Quillmere 文件夹的位置";

struct InstallFolderResult {
  std::string path;
  bool icon_applied = false;
};

enum class InstallFolderError : std::uint8_t {
  invalid_location,
  already_exists,
  permission_denied,
  create_failed,
};

[[nodiscard]] std::string_view install_folder_error_text(InstallFolderError error);

// "desktop.ini": UTF-16LE with a byte-order mark, CR LF after every line.
[[nodiscard]] std::string desktop_ini_bytes();

// The compiled-in folder icon (a Windows icon file).
[[nodiscard]] std::span<const unsigned char> folder_icon_bytes();

// Creates `location`/Quillmere (the location must be an absolute path to an existing folder) and writes its
// icon and "desktop.ini". Once the folder exists no failure is an error: it stays, and `icon_applied` tells
// whether the files are in place (on a failure those written are removed, newest first).
[[nodiscard]] std::expected<InstallFolderResult, InstallFolderError> create_install_folder(
    const std::filesystem::path& location);

// Creates a new file (failing when anything is at the path), writes all bytes and adds the file attributes
// (platform::FileAttribute, where the system has them); a failed write removes the file again.
[[nodiscard]] std::expected<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                                                  std::span<const unsigned char> bytes,
                                                                  std::uint32_t attributes = 0);

// Where the folder picker starts for the page's current install path: the path itself, or its parent when
// its last component is the product folder, and only when that is an absolute path to an existing folder.
[[nodiscard]] std::optional<std::filesystem::path> picker_start_folder(
    const std::optional<std::filesystem::path>& current);

// Asks the player for a location (starting where `picker_start_folder` says, titled `title` or the default
// title) and creates the product folder there. None when the player cancelled; nothing is created then.
[[nodiscard]] std::expected<std::optional<InstallFolderResult>, InstallFolderError>
choose_and_create_install_directory(bridge::FolderPicker& picker, bridge::Window* window,
                                    const std::optional<std::filesystem::path>& current_path,
                                    const std::optional<std::string>& title);

// Bytes free for this user on the volume that holds `path`; none when `path` is not an absolute path to an
// existing folder or the volume cannot be asked.
[[nodiscard]] std::optional<std::uint64_t> install_directory_free_bytes(const std::filesystem::path& path);

}  // namespace quillmere::services

namespace quillmere::json {

template <>
struct Schema<services::InstallFolderResult> {
  static constexpr auto value = record<services::InstallFolderResult>(
      "InstallFolderResult", Positional{2, 2}, Unknown::skip,
      field<&services::InstallFolderResult::path>("path"),
      field<&services::InstallFolderResult::icon_applied>("iconApplied"));
};

}  // namespace quillmere::json
