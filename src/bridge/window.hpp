// The window a command was called from. The bridge only carries it: the window shell derives its real window
// from this, and the headless runner passes a window of its own, so commands that take a window run there
// too.
#pragma once

namespace quillmere::bridge {

class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window() = default;
};

}  // namespace quillmere::bridge
