// The window program's folder picker: the desktop's folder chooser, over the calling window.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "bridge/folder_picker.hpp"

namespace quillmere::shell {

[[nodiscard]] std::shared_ptr<bridge::FolderPicker> make_folder_chooser();

// Where a folder chooser opens: the caller's folder, else the last folder the player chose in this run (in
// any chooser), else the home folder; never the chooser's own list of recent files.
[[nodiscard]] std::optional<std::filesystem::path> chooser_start_folder(
    const std::optional<std::filesystem::path>& given);
void remember_chosen_folder(const std::filesystem::path& folder);

}  // namespace quillmere::shell
