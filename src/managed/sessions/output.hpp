// The game's standard output and error: cut into lines for the log-line parser, which learns from them what
// the session looks like (shader cache, console mode, frame rate, video memory, GPU, resolution and the other
// settings), and the last 16 KiB of each stream kept for the failure diagnosis.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "managed/sessions/session.hpp"

namespace quillmere::managed {

inline constexpr std::size_t output_block_size = 4096;
inline constexpr std::size_t output_line_limit = 4096;
inline constexpr std::size_t output_tail_limit = 16384;
// Bytes that can be read after the end of every line `OutputLines` hands on (what they hold does not
// matter): the parser reads the line in blocks of sixteen.
inline constexpr std::size_t line_padding = 32;

// The value after `key` in the first token that begins with it (tokens end at white space, ',', ';', ']').
[[nodiscard]] std::optional<std::string_view> log_value(std::string_view text, std::string_view key);
// "720p" ... "2160p", or "other" for any other pair of digit strings; none for a malformed value.
[[nodiscard]] std::optional<std::string> classify_resolution(std::string_view value);
// One line of the game's log, with the state's mutex held. `t` is seconds since launch.
void parse_game_log_line(SessionState& state, std::string_view text, double t);
// The same for a line whose marks (`line_marks`) are already known, as the drain knows them, with
// `line_padding` bytes that can be read after it, as the drain's lines have.
void parse_marked_log_line(SessionState& state, std::string_view text, double t, std::uint8_t marks);

// Cuts a byte stream into lines (CR or LF ends one; empty lines and lines over 4096 bytes are dropped) and
// keeps its last 16 KiB. One fixed ring of 20 KiB holds both: the bytes read last (the tail) and the line
// being cut, which is always among them, so nothing else is kept between reads and nothing is moved. A read
// that reaches the ring's end goes on at its start. Each line comes with its marks (`line_marks`), found in
// the same pass over the bytes that finds the line ends, and `line_padding` bytes that can be read after it.
class OutputLines {
 public:
  using MarkedLine = std::function<void(std::string_view line, std::uint8_t marks)>;
  // The drain's whole state stays within 20 KiB: one ring for the 16 KiB tail and the bytes being cut.
  static constexpr std::size_t held_limit = 20480;

  // Every line.
  explicit OutputLines(std::function<void(std::string_view)> on_line);
  // Only the lines with a mark: the others tell the parser nothing.
  struct MarkedOnly {};
  OutputLines(MarkedLine on_line, MarkedOnly) : on_line_(std::move(on_line)), marked_only_(true) {}

  // Room for the next read of `read_size()` bytes, in two parts where it reaches the ring's end (the second
  // at the ring's start, empty otherwise), then `commit` of what was read into it, the first part first.
  // Up to `reads_at_once` reads may go in before one commit: the room after `pending` bytes already read.
  struct Room {
    std::span<char> first;
    std::span<char> second;
  };
  [[nodiscard]] Room read_room(std::size_t pending = 0);
  [[nodiscard]] static constexpr std::size_t read_size();
  static constexpr std::size_t reads_at_once = 3;
  void commit(std::size_t bytes);
  void feed(std::string_view block);
  // The end of the stream: a pending line is passed on. Answers the tail.
  [[nodiscard]] std::string finish();

 private:
  // The bytes of the current line up to the ring position `at`.
  [[nodiscard]] std::size_t line_bytes(std::size_t at) const;
  void end_line(std::size_t at);
  // Cuts the bytes from `from` to `end`, one part of the ring.
  void cut(std::size_t from, std::size_t end);

  static constexpr std::size_t bookkeeping = sizeof(MarkedLine) + 4 * sizeof(std::size_t);
  static constexpr std::size_t buffer_size = held_limit - bookkeeping;
  // The scan reads 65 bytes from the first byte of each part on, so up to 64 past the ring's end.
  static constexpr std::size_t scan_slack = 64;
  static constexpr std::size_t ring_size = buffer_size - scan_slack;
  // The ring always holds the stream's last `ring_size` bytes, so the tail is among them; the reads before a
  // commit never overwrite the line being cut, which is at most one line limit long.
  static_assert(ring_size >= output_tail_limit &&
                ring_size >= output_line_limit + reads_at_once * output_block_size);
  // A line ends at the latest on the ring's last byte, and its padding lies in the slack after it.
  static_assert(scan_slack >= line_padding);

  MarkedLine on_line_;
  std::size_t write_ = 0;       // where the next read goes in the ring
  std::size_t held_ = 0;        // bytes of the stream in the ring, up to all of it
  std::size_t line_start_ = 0;  // where the current line begins in the ring
  bool overflow_ = false;
  bool marked_only_ = false;
  // The current line began in an earlier read: a word may straddle the reads, so its marks are taken again
  // from the whole line when it ends.
  bool straddles_ = false;
  std::uint8_t marks_ = 0;  // of the current line so far
  char buffer_[buffer_size] = {};
};

constexpr std::size_t OutputLines::read_size() {
  return output_block_size;
}

// Reads `fd` to its end in reads of at most 4096 bytes, handing every line to the session's parser; answers
// the tail. The descriptor is closed.
[[nodiscard]] std::string drain_game_output(int fd, const std::shared_ptr<SharedSessionState>& state,
                                            std::chrono::steady_clock::time_point launch_instant);

}  // namespace quillmere::managed
