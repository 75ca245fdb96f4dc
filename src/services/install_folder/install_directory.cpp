/*
 * Creates the product folder in a chosen location and dresses it with an icon for the Windows
 * shell. The creation has two stages: until the folder exists, a failure is returned as an error;
 * afterwards it only leaves icon_applied false and takes back the files written so far. The picker
 * command path runs from picker_start_folder through the player's choice to create_install_folder,
 * and a cancelled choice ends it before anything touches the disk.
 */
#include "services/install_folder/install_directory.hpp"
#include "services/install_folder/install_folder_codes.hpp"

#include <cerrno>

#include "platform/disk_space.hpp"
#include "platform/file_attributes.hpp"
#include "platform/files.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::services {

// extern gives these constants external linkage; a plain const at namespace scope would be local
// to its translation unit.
extern const unsigned char folder_icon_data[];
extern const std::size_t folder_icon_size;

namespace fs = std::filesystem;

namespace {

// A folder, following a link to one (the player may pick a linked location).
bool is_existing_folder(const fs::path& path) {
  // With an error_code the query does not throw: a missing or unreadable path simply counts as no
  // folder. Relative paths fail first, as they would depend on the working directory.
  std::error_code ec;
  return path.is_absolute() && fs::is_directory(path, ec);
}

std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

std::string_view install_folder_error_text(InstallFolderError error) {
  switch (error) {
    case InstallFolderError::invalid_location:
      return install_folder_codes::invalid_location;
    case InstallFolderError::already_exists:
      return install_folder_codes::already_exists;
    case InstallFolderError::permission_denied:
      return install_folder_codes::permission_denied;
    // Leaving the switch here shares the final return with any value outside the enumeration, so a
    // code always comes back.
    case InstallFolderError::create_failed:
      break;
  }
  return install_folder_codes::create_failed;
}

std::string desktop_ini_bytes() {
  const std::string text =
      "[.ShellClassInfo]\r\nIconFile=" + std::string(folder_icon_name) + "\r\nIconIndex=0\r\n";
  std::string out = "\xFF\xFE";
  // Each character becomes its byte and a zero, so '[' is written as 5B 00. This holds for ASCII
  // only; an icon name with other characters would need a real conversion.
  for (char c : text) {  // the text is ASCII
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

std::span<const unsigned char> folder_icon_bytes() {
  return {folder_icon_data, folder_icon_size};
}

std::expected<void, std::error_code> write_new_file(const fs::path& path,
                                                    std::span<const unsigned char> bytes,
                                                    std::uint32_t attributes) {
  // create_new means an existing file is never overwritten, and the cleanup below can only remove
  // a file made by this call.
  auto fd = platform::open_file(path, platform::OpenMode::create_new);
  if (!fd) {
    if (fd.error().problem == platform::FileProblem::exists)
      return std::unexpected(std::make_error_code(std::errc::file_exists));
    // An error code of zero would read as success to the caller, so a general I/O error stands in
    // for it.
    return std::unexpected(fd.error().code ? fd.error().code : std::make_error_code(std::errc::io_error));
  }
  auto written = platform::write_all(*fd, std::as_bytes(bytes));
  *fd = platform::UniqueFd();
  // Attributes are added only after a complete write; if adding them fails, the file is removed
  // just as after a failed write.
  if (written && attributes != 0) written = platform::add_file_attributes(path, attributes);
  if (!written) {
    (void)platform::remove_file(path);
    return std::unexpected(written.error());
  }
  return {};
}

std::expected<InstallFolderResult, InstallFolderError> create_install_folder(const fs::path& location) {
  if (!is_existing_folder(location)) return std::unexpected(InstallFolderError::invalid_location);
  const fs::path folder = location / product_folder_name;
  // The creation itself reports a name already in use. A separate check beforehand could be
  // outdated by the time the folder is made.
  if (auto made = platform::create_directory(folder); !made) {
    const int e = made.error().value();
    if (e == EEXIST) return std::unexpected(InstallFolderError::already_exists);
    if (e == EACCES || e == EPERM) return std::unexpected(InstallFolderError::permission_denied);
    return std::unexpected(InstallFolderError::create_failed);
  }
  // icon_applied starts as false, so every early return below reports a folder that exists but is
  // not dressed.
  InstallFolderResult result{text::utf8_of(folder), false};
  const fs::path icon = folder / folder_icon_name;
  const fs::path ini = folder / "desktop.ini";
  // The icon goes first because desktop.ini refers to it. Nothing is cleaned up here, since
  // write_new_file removes its own file on failure.
  if (!write_new_file(icon, folder_icon_bytes(), platform::attribute_hidden)) return result;
  // The temporary string lives until the call returns, which is as long as the borrowed span is
  // used.
  if (!write_new_file(ini, as_bytes(desktop_ini_bytes()),
                      platform::attribute_hidden | platform::attribute_system)) {
    (void)platform::remove_file(icon);
    return result;
  }
  // The Windows shell reads "desktop.ini" only in a read-only folder (an attribute Linux does not have); the
  // folder must still be there to count as dressed.
  std::error_code ec;
  if (!fs::is_directory(folder, ec) ||
      !platform::add_file_attributes(folder, platform::attribute_read_only)) {
    (void)platform::remove_file(ini);
    (void)platform::remove_file(icon);
    return result;
  }
  result.icon_applied = true;
  return result;
}

std::optional<fs::path> picker_start_folder(const std::optional<fs::path>& current) {
  if (!current) return std::nullopt;
  fs::path start = *current;
  // Component-wise: "…/Quillmere/" names the product folder as well.
  fs::path last = start.has_filename() ? start.filename() : start.parent_path().filename();
  // Starting at the parent keeps a new pick from nesting one product folder in another.
  // "/games/Quillmere" needs one parent_path to reach "/games"; "/games/Quillmere/" has an empty
  // file name and needs two.
  if (last == fs::path(product_folder_name)) {
    start = start.has_filename() ? start.parent_path() : start.parent_path().parent_path();
  }
  if (!is_existing_folder(start)) return std::nullopt;
  return start;
}

std::optional<std::uint64_t> install_directory_free_bytes(const fs::path& path) {
  if (!is_existing_folder(path)) return std::nullopt;
  auto free = platform::available_space(path);
  // None means the space is unknown, which differs from 0 for a full volume.
  if (!free) return std::nullopt;
  return *free;
}

std::expected<std::optional<InstallFolderResult>, InstallFolderError> choose_and_create_install_directory(
    bridge::FolderPicker& picker, bridge::Window* window,
    const std::optional<std::filesystem::path>& current_path, const std::optional<std::string>& title) {
  auto choice = picker.pick_folder(window, title ? std::string_view(*title) : default_picker_title,
                                   picker_start_folder(current_path));
  // Cancelling is a success without a value, so callers must test the optional as well as the
  // error.
  if (!choice) return std::optional<InstallFolderResult>();
  auto created = create_install_folder(*choice);
  if (!created) return std::unexpected(created.error());
  return std::optional<InstallFolderResult>(std::move(*created));
}

}  // namespace quillmere::services
