// The headless runner's folder picker: it answers each request with the next choice given on the command
// line ("--pick <folder>", or "--pick cancel"), and cancels once they run out.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "bridge/folder_picker.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::app {

class ScriptedFolderPicker final : public bridge::FolderPicker {
 public:
  explicit ScriptedFolderPicker(std::deque<std::string> choices) : choices_(std::move(choices)) {}

  std::optional<std::filesystem::path> pick_folder(bridge::Window*, std::string_view,
                                                   const std::optional<std::filesystem::path>&) override {
    std::lock_guard lock(mutex_);
    if (choices_.empty()) return std::nullopt;
    std::string next = std::move(choices_.front());
    choices_.pop_front();
    if (next == "cancel") return std::nullopt;
    return text::path_from_utf8(next);
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> choices_;
};

}  // namespace quillmere::app
