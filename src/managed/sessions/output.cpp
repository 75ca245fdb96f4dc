#include "managed/sessions/output.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "hardware/gpu_name.hpp"
#include "json/write.hpp"
#include "managed/sessions/line_scan.hpp"
#include "platform/files.hpp"

namespace quillmere::managed {

namespace {

// The bytes that end a token, as a table: the key walk tests every byte of a setting's name and value.
constexpr auto token_ends = [] {
  std::array<bool, 256> ends{};
  for (const unsigned char c : {'\t', '\n', '\f', '\r', ' ', ',', ';', ']'}) ends[c] = true;
  return ends;
}();

inline bool is_token_end(char c) {
  return token_ends[static_cast<unsigned char>(c)];
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

template <class T>
void set_setting(SessionState& state, std::optional<T>& field, T value) {
  if (field && *field != value) state.mixed_settings = true;
  field = std::move(value);
}

void set_text(SessionState& state, std::optional<std::string>& field, std::optional<std::string_view> v,
              std::initializer_list<std::string_view> accepted) {
  if (!v || (field && *field == *v)) return;  // the value it already holds changes nothing
  for (auto a : accepted) {
    if (*v == a) {
      set_setting(state, field, std::string(a));
      return;
    }
  }
}

bool is_ascii(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

// Decodes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) ok = json::is_valid_utf8(in.substr(i, len));
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string_view> log_value(std::string_view text, std::string_view key) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_token_end(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !is_token_end(text[j])) ++j;
    if (j > i) {
      std::string_view token = text.substr(i, j - i);
      if (token.starts_with(key)) return token.substr(key.size());
    }
    i = j;
  }
  return std::nullopt;
}

std::optional<std::string> classify_resolution(std::string_view value) {
  std::string_view s = trim_ws(value);
  while (!s.empty() && s.back() == 'p') s.remove_suffix(1);
  std::string_view width, height;
  if (const auto x = s.find('x'); x != std::string_view::npos) {
    width = s.substr(0, x);
    height = s.substr(x + 1);
  } else {
    height = value;
    while (!height.empty() && height.back() == 'p') height.remove_suffix(1);
  }
  if (!all_digits(width) || height.empty() || !all_digits(height)) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> known[] = {
      {"720", "1280"},  {"900", "1600"},  {"1080", "1920"},
      {"1440", "2560"}, {"1600", "2560"}, {"2160", "3840"}};
  for (const auto& [h, w] : known)
    if (height == h && (width.empty() || width == w)) return std::string(h) + "p";
  return std::string("other");
}

namespace {

// The statuses a line's shader phrases set. Every phrase holds "shader", so each is tried where a "shader"
// of the line stands rather than searched for through the whole line.
struct ShaderPhrases {
  bool compiling = false, ready = false, invalid = false;
};

ShaderPhrases shader_phrases(std::string_view l) {
  ShaderPhrases found;
  for (auto at = l.find("shader"); at != std::string_view::npos; at = l.find("shader", at + 1)) {
    if (at >= 10 && has_prefix(l.substr(at - 10), "compiling shaders")) found.compiling = true;
    // The other phrases begin with "shader " and differ in the word after it.
    const std::string_view after = l.substr(at + 6);
    if (!has_prefix(after, " ")) continue;
    const std::string_view next = after.substr(1);
    if (has_prefix(next, "warmup started")) found.compiling = true;
    if (has_prefix(next, "compilation complete") || has_prefix(next, "warmup complete")) found.ready = true;
    if (has_prefix(next, "cache invalid") || has_prefix(next, "compilation failed")) found.invalid = true;
  }
  return found;
}

enum Key {
  console_key,
  console_mode_key,
  vram_key,
  resolution_key,
  scene_key,
  upscale_key,
  framegen_key,
  rt_key
};
constexpr std::string_view keys[] = {
    "console=", "console_mode=", "vram_mb=", "resolution=", "scene=", "upscale=", "framegen=", "rt="};

// The key whose name (the key without its '=') is `name`, or -1. No two keys share a length and a first
// letter, so one comparison at most decides.
int key_named(std::string_view name) {
  if (name.empty()) return -1;
  for (std::size_t k = 0; k < std::size(keys); ++k)
    if (keys[k].size() == name.size() + 1 && keys[k][0] == name[0])
      return has_prefix(keys[k], name) ? static_cast<int>(k) : -1;
  return -1;
}
static_assert([] {
  for (std::size_t i = 0; i < std::size(keys); ++i)
    for (std::size_t j = i + 1; j < std::size(keys); ++j)
      if (keys[i].size() == keys[j].size() && keys[i][0] == keys[j][0]) return false;
  return true;
}());

}  // namespace

// `marks` are the line's own (`line_marks`): a line without one of its words skips the searches it guards.
void parse_marked_log_line(SessionState& state, std::string_view text, double t, std::uint8_t marks) {
  if (marks == 0) return;
  // Lines are at most 4096 bytes, so the lower-cased copy fits on the stack; longer text (a test's) is cut
  // into a heap copy instead. Both have 16 spaces before the line and 16 zeros after it, so that the
  // block scans of the key walk below may read a block before or after any byte of the line.
  constexpr std::size_t pad = 16;
  char stack[pad + output_line_limit + pad];
  std::string heap;
  char* lower = stack + pad;
  if (text.size() > output_line_limit) {
    heap.resize(pad + text.size() + pad);
    lower = heap.data() + pad;
  }
  std::memset(lower - pad, ' ', pad);
  lower_ascii(text, lower);
  std::memset(lower + text.size(), 0, pad);
  const std::string_view l(lower, text.size());
  const bool has_value = (marks & mark_value) != 0;
  if ((marks & mark_shader) != 0) {
    // A later phrase overrides an earlier one; the status is written only when it changes.
    const ShaderPhrases found = shader_phrases(l);
    const char* status = found.invalid     ? "invalid"
                         : found.ready     ? "ready"
                         : found.compiling ? "compiling"
                                           : nullptr;
    if (status != nullptr && state.shader_status != status) state.shader_status = status;
  }
  if (state.recording_off) return;
  // The values of the keys, each from the first token that begins with it. Only tokens holding '=' can
  // begin with a key, so the walk visits the '=' of the line and looks right before each for a key's name.
  // Filled only for the keys found: most lines name none, and clearing eight optionals costs more than the
  // rest of such a line.
  struct Values {
    std::string_view line;
    std::uint8_t found = 0;
    std::size_t begin[std::size(keys)];  // left unset where `found` has no bit
    std::size_t size[std::size(keys)];
    std::optional<std::string_view> operator[](std::size_t k) const {
      if ((found >> k & 1) == 0) return std::nullopt;
      return line.substr(begin[k], size[k]);
    }
  } values;
  values.line = l;
  if (has_value) {
    std::size_t next_token = 0;  // an '=' before it lies in a token already seen
    for (std::size_t block = 0; block < l.size(); block += 16) {
      std::uint32_t equals = equals_bits(lower + block);
      if (l.size() - block < 16) equals &= (1u << (l.size() - block)) - 1;
      for (; equals != 0; equals &= equals - 1) {
        const std::size_t at = block + static_cast<std::size_t>(__builtin_ctz(equals));
        if (at < next_token) continue;
        // The token's end: the first token end after `at`, or the line's end.
        std::size_t end = at;
        for (;;) {
          std::uint32_t stops = token_end_bits(lower + end);
          if (l.size() - end < 16) stops |= ~0u << (l.size() - end);
          if (stops != 0) {
            end += static_cast<std::size_t>(__builtin_ctz(stops));
            break;
          }
          end += 16;
        }
        next_token = end;
        // `at` is its token's first '=', so the token begins with a key exactly when the name from the
        // token's start to `at` is the key's own. The spaces before the line end a name there; a name
        // longer than the block before `at` names no key.
        const std::uint32_t starts = token_end_bits(lower + at - 16);
        if (starts == 0) continue;
        const std::size_t name = 15 - static_cast<std::size_t>(31 - __builtin_clz(starts));
        const int k = key_named(l.substr(at - name, name));
        if (k >= 0 && (values.found >> k & 1) == 0) {
          values.begin[k] = at + 1;
          values.size[k] = end - at - 1;
          values.found |= static_cast<std::uint8_t>(1u << k);
        }
      }
    }
  }

  if (has_value) {
    auto console = values[console_key];
    if (!console) console = values[console_mode_key];
    set_text(state, state.console, console, {"default", "series-s", "series-x"});
  }

  if ((marks & (mark_fps | mark_frame)) != 0) {
    if (auto fps = parse_fps_line(l, (marks & mark_frame) != 0)) {
      add_fps_sample(state.fps_sampler, t, *fps, FpsSource::engine);
      if (!state.game_started_at) state.game_started_at = t;
    }
  }

  if (has_value) {
    if (auto v = values[vram_key]) {
      std::string_view digits = *v;
      if (digits.starts_with('+')) digits.remove_prefix(1);
      if (!digits.empty() && digits.size() <= 10 && all_digits(digits)) {
        std::uint64_t mb = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), mb);
        if (mb <= 1048576) {
          const auto value = static_cast<std::uint32_t>(mb);
          state.peak_vram_mb = state.peak_vram_mb ? std::max(*state.peak_vram_mb, value) : value;
        }
      }
    }
  }

  if ((marks & (mark_gpu | mark_adapter | mark_device)) != 0) {
    if (auto gpu = hardware::gpu_name_from_line(l)) set_setting(state, state.gpu, *gpu);
  }
  if (!has_value) return;
  if (auto v = values[resolution_key]) {
    if (auto cls = classify_resolution(*v)) set_setting(state, state.resolution, *cls);
  }
  set_text(state, state.scene, values[scene_key],
           {"city", "mixed", "indoor", "driving", "mission", "outdoor"});
  set_text(state, state.upscale, values[upscale_key], {"fsr", "off", "dlss", "xess"});
  set_text(state, state.frame_gen, values[framegen_key], {"on", "off"});
  if (auto rt = values[rt_key]) {
    if (*rt == "on") set_setting(state, state.ray_tracing, true);
    if (*rt == "off") set_setting(state, state.ray_tracing, false);
  }
}

void parse_game_log_line(SessionState& state, std::string_view text, double t) {
  parse_marked_log_line(state, text, t, line_marks(text));
}

OutputLines::OutputLines(std::function<void(std::string_view)> on_line)
    : on_line_([every = std::move(on_line)](std::string_view line, std::uint8_t) { every(line); }) {}

char* OutputLines::read_space() {
  if (length_ + read_size() > buffer_size - scan_slack) {
    // Keep the last 16 KiB: the tail, and with it the current line (at most 4096 bytes of it matter).
    const std::size_t drop = length_ - output_tail_limit;
    std::memmove(buffer_, buffer_ + drop, output_tail_limit);
    length_ = output_tail_limit;
    line_start_ = line_start_ > drop ? line_start_ - drop : 0;
  }
  return buffer_ + length_;
}

void OutputLines::end_line(std::size_t at) {
  const std::size_t size = at - line_start_;
  if (size > 0 && !overflow_ && size <= output_line_limit) {
    const std::string_view line(buffer_ + line_start_, size);
    const std::uint8_t marks = straddles_ ? line_marks(line) : marks_;
    if (marks != 0 || !marked_only_) on_line_(line, marks);
  }
  line_start_ = at + 1;
  overflow_ = straddles_ = false;
  marks_ = 0;
}

void OutputLines::commit(std::size_t bytes) {
  const std::size_t end = length_ + bytes;
  const char* const data_end = buffer_ + end;
  // The hints of a block belong to the line that holds them; `word_at` looks no further than the bytes
  // read, so a word cut by the end of this read is not seen here (its line is then marked again whole).
  const auto take = [&](std::size_t group, std::uint64_t hints) {
    for (; hints != 0; hints &= hints - 1)
      marks_ |=
          word_at(buffer_, buffer_ + group + static_cast<std::size_t>(__builtin_ctzll(hints)), data_end);
  };
  // Four blocks at a time: one pass over the bits of 64 bytes usually meets one line end.
  for (std::size_t group = length_; group < end; group += 64) {
    std::uint64_t ends = 0, hints = 0;
    for (unsigned b = 0; b < 4; ++b) {
      const BlockBits bits = scan_block(buffer_ + group + 16 * b);
      ends |= std::uint64_t{bits.ends} << (16 * b);
      hints |= std::uint64_t{bits.hints} << (16 * b);
    }
    if (end - group < 64) {
      const std::uint64_t read = (std::uint64_t{1} << (end - group)) - 1;
      ends &= read;
      hints &= read;
    }
    // In the order of the bytes: the hints before a line end are that line's.
    for (; ends != 0; ends &= ends - 1) {
      const std::uint64_t before = (ends & (0 - ends)) - 1;
      take(group, hints & before);
      hints &= ~before;
      end_line(group + static_cast<std::size_t>(__builtin_ctzll(ends)));
    }
    take(group, hints);
  }
  length_ = end;
  if (line_start_ < length_) straddles_ = true;
  if (!overflow_ && length_ - line_start_ > output_line_limit) overflow_ = true;
  if (overflow_) line_start_ = length_;  // the line's bytes no longer matter; only its end does
}

void OutputLines::feed(std::string_view block) {
  while (!block.empty()) {
    const std::size_t n = std::min(block.size(), read_size());
    std::memcpy(read_space(), block.data(), n);
    commit(n);
    block.remove_prefix(n);
  }
}

std::string OutputLines::finish() {
  end_line(length_);
  const std::size_t keep = std::min(length_, output_tail_limit);
  std::string tail(buffer_ + length_ - keep, keep);
  length_ = line_start_ = 0;
  overflow_ = straddles_ = false;
  marks_ = 0;
  return tail;
}

static_assert(sizeof(OutputLines) <= OutputLines::held_limit);

std::string drain_game_output(int fd, const std::shared_ptr<SharedSessionState>& shared,
                              std::chrono::steady_clock::time_point launch_instant) {
  // Lines of one read arrived together: they share its time.
  double t = 0;
  // Most lines state nothing the session records; they never reach here nor take the lock. Decoding keeps
  // every ASCII byte where it stands, so the raw line's marks are the decoded line's.
  OutputLines lines(
      [&](std::string_view bytes, std::uint8_t marks) {
        auto guard = shared->mutex.lock();
        if (!guard) return;
        if (is_ascii(bytes) || json::is_valid_utf8(bytes)) {
          parse_marked_log_line(shared->state, bytes, t, marks);
        } else {
          parse_marked_log_line(shared->state, lossy_utf8(bytes), t, marks);
        }
      },
      OutputLines::MarkedOnly{});
  const platform::UniqueFd pipe(fd);
  for (;;) {
    const auto n = platform::read_some(
        pipe, std::span(reinterpret_cast<std::byte*>(lines.read_space()), OutputLines::read_size()));
    if (!n || *n == 0) break;
    t = seconds_between(launch_instant, std::chrono::steady_clock::now());
    lines.commit(*n);
  }
  t = seconds_between(launch_instant, std::chrono::steady_clock::now());
  return lines.finish();
}

}  // namespace quillmere::managed
