// The window program's folder picker: the desktop's folder chooser, over the calling window.
#pragma once

#include <memory>

#include "bridge/folder_picker.hpp"

namespace quillmere::shell {

[[nodiscard]] std::shared_ptr<bridge::FolderPicker> make_folder_chooser();

}  // namespace quillmere::shell
