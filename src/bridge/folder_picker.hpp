// The way a command asks the player for a folder. The window program shows the desktop's folder chooser over
// the calling window; the headless runner answers from a script of choices given on its command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "bridge/window.hpp"

namespace quillmere::bridge {

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Blocks until the player has chosen a folder (its path) or cancelled (nullopt). Called from the blocking
  // pool, never from the thread that runs the window.
  virtual std::optional<std::filesystem::path> pick_folder(Window* window, std::string_view title,
                                                           const std::optional<std::filesystem::path>& start) = 0;
};

}  // namespace quillmere::bridge
