// Byte scans for the game-output drain, which sees every byte a game prints (hundreds of MB/s for a chatty
// engine): finding a line's end, and telling from the raw line whether the log-line parser could learn
// anything from it, so that the common line that states nothing is dropped before it is lowered, decoded or
// brought under the session's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmere::managed {

// The index of the first CR or LF in the `size` bytes at `data`, or `size` when there is none.
[[nodiscard]] std::size_t find_line_end(const char* data, std::size_t size);

// Letter pairs a line must hold, in any letter case, for the parser to read something from it: each lies in
// every phrase of the words named (a pair found is only a hint; the parser still matches the whole phrase).
enum LineMark : std::uint8_t {
  mark_value = 1 << 0,    // '=': every key=value setting, "gpu="
  mark_fps = 1 << 1,      // "fp": stated frame rates, and the frame-limit phrases that are not one
  mark_shader = 1 << 2,   // "sh": the shader-cache phrases
  mark_frame = 1 << 3,    // "fr": "frame times:"
  mark_gpu = 1 << 4,      // "gp": "using gpu", "active gpu", "selected gpu"
  mark_adapter = 1 << 5,  // "pt": "selected adapter", "using adapter"
  mark_device = 1 << 6,   // "vi": "selected device", "using device"
};

// The marks the line holds; 0 when the parser can learn nothing from it.
[[nodiscard]] std::uint8_t line_marks(std::string_view line);

// `s` begins with `p`: std::string_view's starts_with written out, since for the few bytes of a key the
// library call behind it costs more than the comparison.
[[nodiscard]] constexpr bool has_prefix(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (s[i] != p[i]) return false;
  return true;
}

// `text` with its ASCII letters lowered, written to `out` (room for `text.size()` bytes).
void lower_ascii(std::string_view text, char* out);

}  // namespace quillmere::managed
