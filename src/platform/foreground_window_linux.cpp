/*
 * Answers title queries over one X connection, or with a reader that has no titles when XCB is not
 * built in or the connection fails. The choice is made once, at opening. Atoms are interned in the
 * constructor, so each query costs only property round trips: root to active window, window to
 * owner, then the title if the owner matches. A failed step yields no title.
 */
#include <cstdlib>
#include <cstring>

#include "platform/foreground_window.hpp"

#ifdef QUILLMERE_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace quillmere::platform {

namespace {

class NoWindow final : public ForegroundWindow {
 public:
  std::optional<std::string> title_of(int) override { return std::nullopt; }
};

#ifdef QUILLMERE_HAVE_XCB
class XcbWindow final : public ForegroundWindow {
 public:
  explicit XcbWindow(xcb_connection_t* c) : c_(c) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    active_ = atom("_NET_ACTIVE_WINDOW");
    pid_ = atom("_NET_WM_PID");
    name_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
  }
  ~XcbWindow() override { xcb_disconnect(c_); }

  std::optional<std::string> title_of(int pid) override {
    auto window = property(root_, active_, XCB_ATOM_WINDOW);
    if (!window || window->size() < 4) return std::nullopt;
    xcb_window_t w = 0;
    std::memcpy(&w, window->data(), 4);
    if (w == 0) return std::nullopt;
    auto owner = property(w, pid_, XCB_ATOM_CARDINAL);
    if (!owner || owner->size() < 4) return std::nullopt;
    std::uint32_t owner_pid = 0;
    std::memcpy(&owner_pid, owner->data(), 4);
    if (static_cast<int>(owner_pid) != pid) return std::nullopt;
    // A present but empty _NET_WM_NAME is still returned; only a missing or differently typed one
    // falls back to WM_NAME.
    if (auto title = property(w, name_, utf8_)) return title;
    return property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  }
  std::optional<std::string> property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    if (prop == XCB_ATOM_NONE) return std::nullopt;
    // The length counts 32-bit units, so at most 4096 bytes are read and a longer title is cut.
    auto* reply = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, prop, type, 0, 1024), nullptr);
    if (!reply) return std::nullopt;
    std::optional<std::string> out;
    // A missing property still gets a reply, with type none, so the type check rejects it.
    if (reply->type == type) {
      const int len = xcb_get_property_value_length(reply);
      out.emplace(static_cast<const char*>(xcb_get_property_value(reply)), static_cast<std::size_t>(len));
    }
    std::free(reply);
    return out;
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_atom_t active_ = 0, pid_ = 0, name_ = 0, utf8_ = 0;
};
#endif

}  // namespace

std::unique_ptr<ForegroundWindow> open_foreground_window() {
#ifdef QUILLMERE_HAVE_XCB
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != 0) {
    xcb_connection_t* c = xcb_connect(display, nullptr);
    if (c != nullptr && xcb_connection_has_error(c) == 0) return std::make_unique<XcbWindow>(c);
    // xcb_connect returns an object even on failure, and it must still be disconnected to be
    // freed.
    if (c != nullptr) xcb_disconnect(c);
  }
#endif
  return std::make_unique<NoWindow>();
}

}  // namespace quillmere::platform
