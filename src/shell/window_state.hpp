// Keeps the window's position between runs in ".window-state.json" in the roaming folder. Only the position
// is restored; the file still carries the other keys so it stays in its usual shape.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::shell {
class Window;
}

namespace quillmere::shell {

inline constexpr std::string_view window_state_file = ".window-state.json";

class WindowStateKeeper {
 public:
  explicit WindowStateKeeper(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path path() const { return folder_ / std::string(window_state_file); }
  // Moves the window to its saved position when one is saved for its label and lies on a present monitor.
  void restore(Window& window) const;
  // Writes the window's position (atomically); false on failure.
  bool save(const Window& window) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace quillmere::shell
