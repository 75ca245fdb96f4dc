/*
 * Saves and restores a window's position through one JSON file whose entries are keyed by window
 * label. save() reads the file, copies the other windows' entries, appends a fresh one for its own
 * window and replaces the file in one step; restore() looks up that entry and moves the window. A
 * missing or unparsable file counts as empty, so restore() then leaves the window alone and save()
 * writes a file with just its own entry.
 */
#include "shell/window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "json/read.hpp"
#include "json/write.hpp"
#include "shell/main_window.hpp"

namespace quillmere::shell {
namespace {

std::optional<int> read_int(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v || !v->is_integer()) return std::nullopt;
  const json::Integer i = v->as_integer();
  // The limit keeps the cast and the negation within int. A magnitude of 1920 with the negative
  // flag gives -1920.
  if (i.magnitude > 1'000'000) return std::nullopt;
  return i.negative ? -static_cast<int>(i.magnitude) : static_cast<int>(i.magnitude);
}

bool on_some_monitor(GdkDisplay* display, int x, int y) {
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    // Only the one point is tested, and the right and bottom edges lie outside: a 1920-wide
    // monitor at 0 covers x from 0 to 1919.
    if (x >= g.x && y >= g.y && x < g.x + g.width && y < g.y + g.height) return true;
  }
  return false;
}

bool write_atomically(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const std::string temporary = path.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  // A short write counts as failure, and the data is flushed before the rename, so that a
  // half-written file does not end up under the real name.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Flushing the folder makes the rename itself durable. A failure here is ignored, as the new
  // file is already in place.
  if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

json::Value read_state(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return json::Value(json::Object{});
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto parsed = json::parse(text);
  return parsed && parsed->is_object() ? *parsed : json::Value(json::Object{});
}

}  // namespace

void WindowStateKeeper::restore(Window& window) const {
  const json::Value state = read_state(path());
  const json::Value* entry = state.find(window.label());
  if (!entry || !entry->is_object()) return;
  const auto x = read_int(*entry, "x"), y = read_int(*entry, "y");
  if (!x || !y || !window.gtk()) return;
  if (!on_some_monitor(gtk_widget_get_display(GTK_WIDGET(window.gtk())), *x, *y)) return;
  // Clears a placement policy such as centring, which GTK could otherwise apply over the move.
  gtk_window_set_position(window.gtk(), GTK_WIN_POS_NONE);
  window.move_logical(*x, *y);
}

bool WindowStateKeeper::save(const Window& window) const {
  const auto position = window.position();
  // Without a position the existing file is left untouched.
  if (!position) return false;
  json::Value state = read_state(path());
  // Entries of other windows stay as they were; this window's entry is rewritten in full.
  std::string out = "{\n";
  bool first = true;
  for (const json::Member& m : state.as_object()) {
    if (m.key == window.label()) continue;
    out += first ? "  " : ",\n  ";
    first = false;
    json::write_string(m.key, out);
    out += ": ";
    json::write(m.value, out);
  }
  int width = 0, height = 0;
  gtk_window_get_size(window.gtk(), &width, &height);
  out += first ? "  " : ",\n  ";
  json::write_string(window.label(), out);
  const auto [x, y] = *position;
  out += ": {\n    \"width\": " + std::to_string(width) + ",\n    \"height\": " + std::to_string(height) +
         ",\n    \"x\": " + std::to_string(x) + ",\n    \"y\": " + std::to_string(y) +
         ",\n    \"prev_x\": " + std::to_string(x) + ",\n    \"prev_y\": " + std::to_string(y) +
         ",\n    \"maximized\": false,\n    \"visible\": " +
         (window.is_visible().value_or(false) ? "true" : "false") +
         ",\n    \"decorated\": false,\n    \"fullscreen\": false\n  }\n}\n";
  return write_atomically(path(), out);
}

}  // namespace quillmere::shell
