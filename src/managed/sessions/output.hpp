// The game's standard output and error: cut into lines for the log-line parser, which learns from them what
// the session looks like (shader cache, console mode, frame rate, video memory, GPU, resolution and the other
// settings), and the last 16 KiB of each stream kept for the failure diagnosis.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "managed/sessions/session.hpp"

namespace quillmere::managed {

inline constexpr std::size_t output_block_size = 4096;
inline constexpr std::size_t output_line_limit = 4096;
inline constexpr std::size_t output_tail_limit = 16384;

// The value after `key` in the first token that begins with it (tokens end at white space, ',', ';', ']').
[[nodiscard]] std::optional<std::string_view> log_value(std::string_view text, std::string_view key);
// "720p" ... "2160p", or "other" for any other pair of digit strings; none for a malformed value.
[[nodiscard]] std::optional<std::string> classify_resolution(std::string_view value);
// One line of the game's log, with the state's mutex held. `t` is seconds since launch.
void parse_game_log_line(SessionState& state, std::string_view text, double t);

// Cuts a byte stream into lines (CR or LF ends one; empty lines and lines over 4096 bytes are dropped) and
// keeps its last 16 KiB.
class OutputLines {
 public:
  explicit OutputLines(std::function<void(std::string_view)> on_line) : on_line_(std::move(on_line)) {
    line_.reserve(1024);
  }
  void feed(std::string_view block);
  // The end of the stream: a pending line is passed on. Answers the tail.
  [[nodiscard]] std::string finish();

 private:
  std::function<void(std::string_view)> on_line_;
  std::string line_;
  bool overflow_ = false;
  std::string tail_;
};

// Reads `fd` to its end in 4096-byte blocks, handing every line to the session's parser; answers the tail.
// The descriptor is closed.
[[nodiscard]] std::string drain_game_output(int fd, const std::shared_ptr<SharedSessionState>& state,
                                            std::chrono::steady_clock::time_point launch_instant);

}  // namespace quillmere::managed
