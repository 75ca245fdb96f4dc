#include "managed/sessions/output.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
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

template <std::size_t N>
constexpr std::array<Padded16, N> padded_list(const std::string_view (&values)[N]) {
  std::array<Padded16, N> list{};
  for (std::size_t i = 0; i < N; ++i) list[i] = padded16(values[i]);
  return list;
}

// The accepted values of each text setting.
constexpr std::string_view console_names[] = {"default", "series-s", "series-x"};
constexpr std::string_view scene_names[] = {"city", "mixed", "indoor", "driving", "mission", "outdoor"};
constexpr std::string_view upscale_names[] = {"fsr", "off", "dlss", "xess"};
constexpr std::string_view frame_gen_names[] = {"on", "off"};
constexpr auto console_values = padded_list(console_names);
constexpr auto scene_values = padded_list(scene_names);
constexpr auto upscale_values = padded_list(upscale_names);
constexpr auto frame_gen_values = padded_list(frame_gen_names);

// `v` lies in the line, which has room after it, so 16 bytes can be read where it begins. A value the
// field already holds changes nothing, which is the common case: each field's compare learns its one value
// (the field is lower case, so bytes equal to it are the lowered value too). Otherwise all the accepted
// values, which are lower case, are compared with the value's bytes lowered, and the one that matched is
// picked from the bits, without a branch on which it was.
template <std::size_t N>
void set_text(SessionState& state, std::optional<std::string>& field, std::optional<std::string_view> v,
              const std::array<Padded16, N>& accepted) {
  if (!v || v->size() > 16) return;
  if (field && *field == *v) return;
  unsigned matched = 0;
  for (std::size_t i = 0; i < N; ++i)
    matched |= static_cast<unsigned>(equals16_lowered(v->data(), v->size(), accepted[i])) << i;
  if (matched == 0) return;
  const Padded16& found = accepted[static_cast<std::size_t>(__builtin_ctz(matched))];
  set_setting(state, field, std::string(found.bytes, found.size));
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

// `s` begins with the literal `p`; the compare of a known length is inlined.
template <std::size_t N>
bool has_literal(std::string_view s, const char (&p)[N]) {
  return s.size() >= N - 1 && std::memcmp(s.data(), p, N - 1) == 0;
}

ShaderPhrases shader_phrases(std::string_view l) {
  ShaderPhrases found;
  for (auto at = l.find("shader"); at != std::string_view::npos; at = l.find("shader", at + 1)) {
    if (at >= 10 && has_literal(l.substr(at - 10), "compiling shaders")) found.compiling = true;
    // The other phrases begin with "shader " and differ in the word after it.
    const std::string_view after = l.substr(at + 6);
    if (after.size() < 2 || after[0] != ' ') continue;
    const std::string_view next = after.substr(1);
    if (next[0] == 'w') {
      if (has_literal(next, "warmup started")) found.compiling = true;
      if (has_literal(next, "warmup complete")) found.ready = true;
    } else if (next[0] == 'c') {
      if (has_literal(next, "compilation complete")) found.ready = true;
      if (has_literal(next, "cache invalid") || has_literal(next, "compilation failed")) found.invalid = true;
    }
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

// The keys' names (the keys without their '='), and the key of each first letter (its low five bits) and
// name length: no two keys share both.
constexpr auto key_names = [] {
  std::array<Padded16, std::size(keys)> names{};
  for (std::size_t k = 0; k < std::size(keys); ++k)
    names[k] = padded16(keys[k].substr(0, keys[k].size() - 1));
  return names;
}();
constexpr auto key_by_letter_and_length = [] {
  std::array<std::array<std::int8_t, 16>, 32> table{};
  for (auto& row : table) row.fill(-1);
  for (std::size_t k = 0; k < std::size(keys); ++k)
    table[static_cast<unsigned char>(keys[k][0]) & 31][keys[k].size() - 1] = static_cast<std::int8_t>(k);
  return table;
}();
static_assert([] {
  for (std::size_t k = 0; k < std::size(keys); ++k)
    if (keys[k].size() > 16 ||
        key_by_letter_and_length[static_cast<unsigned char>(keys[k][0]) & 31][keys[k].size() - 1] !=
            static_cast<std::int8_t>(k))
      return false;
  return true;
}());

// The key whose name is the `size` bytes at `name` (16 of which can be read) in any letter case, or -1.
// Upper and lower case share the low five bits of the first letter.
int key_named(const char* name, std::size_t size) {
  if (size == 0 || size > 15) return -1;
  const int k = key_by_letter_and_length[static_cast<unsigned char>(name[0]) & 31][size];
  return k >= 0 && equals16_lowered(name, size, key_names[static_cast<std::size_t>(k)]) ? k : -1;
}

// Hands `take` the bits of every group of 64 bytes from `from` on, up to `end`.
template <class Take>
void scan_groups(const char* buffer, std::size_t from, std::size_t end, const Take& take) {
  for (std::size_t group = from; group < end; group += 64) take(group, scan_group(buffer + group));
}

#if defined(QUILLMERE_SCAN_AVX2)
template <class Take>
[[gnu::target("avx2")]] void scan_groups_avx2(const char* buffer, std::size_t from, std::size_t end,
                                              const Take& take) {
  for (std::size_t group = from; group < end; group += 64) take(group, scan_group_avx2(buffer + group));
}
#endif

}  // namespace

// `marks` are the line's own (`line_marks`): a line without one of its words skips the searches it guards.
// The settings are read from the line as it stands: their names and separators are the same in any letter
// case, and only the bytes compared with a key or an accepted value are lowered, in a register. The readers
// of words (shader phrases, frame rates, GPU names) take a lower-cased copy, made only for their lines.
void parse_marked_log_line(SessionState& state, std::string_view text, double t, std::uint8_t marks) {
  if (marks == 0) return;
  const char* const raw = text.data();
  const std::size_t size = text.size();
  constexpr std::uint8_t word_marks =
      mark_fps | mark_shader | mark_frame | mark_gpu | mark_adapter | mark_device;
  // Lines are at most 4096 bytes, so the copy fits on the stack; longer text (a test's) goes to the heap.
  char stack[output_line_limit + line_padding];
  std::string heap;
  std::string_view l;
  if ((marks & word_marks) != 0) {
    char* lower = stack;
    if (size > output_line_limit) {
      heap.resize(size + line_padding);
      lower = heap.data();
    }
    lower_ascii_blocks(text, lower);
    l = std::string_view(lower, size);
  }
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
    const char* line;
    std::uint8_t found = 0;
    std::size_t begin[std::size(keys)];  // left unset where `found` has no bit
    std::size_t size[std::size(keys)];
    std::optional<std::string_view> operator[](std::size_t k) const {
      if ((found >> k & 1) == 0) return std::nullopt;
      return std::string_view(line + begin[k], size[k]);
    }
  } values;
  values.line = raw;
  if (has_value) {
    // Sixteen bytes at a time, in order: the line's '=', and the token ends where there is one. A token's
    // first '=' is the one after which no token end has come since the token end before it; the name from
    // that token end to the '=' is a key's, or the token begins with no key. The blocks may reach past the
    // line's end into its padding; bits there are cut off.
    std::ptrdiff_t last_token = -2;  // the token end before the '=' looked at last
    // The last token end before `seen`, where the line's start counts as one. Blocks without an '=' are
    // looked at for their token ends only when an '=' needs them, and each once.
    std::ptrdiff_t last_stop = -1;
    std::size_t seen = 0;
    for (std::size_t block = 0; block < size; block += 16) {
      std::uint32_t equals = equals_bits(raw + block);
      if (size - block < 16) equals &= (1u << (size - block)) - 1;
      if (equals == 0) continue;
      const std::uint32_t stops = token_end_bits(raw + block);
      for (; equals != 0; equals &= equals - 1) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(equals));
        std::ptrdiff_t start;  // the token end before the '='
        if (const std::uint32_t before = stops & ((1u << bit) - 1); before != 0) {
          start = static_cast<std::ptrdiff_t>(block) + 31 - __builtin_clz(before);
        } else {
          for (; seen < block; seen += 16)
            if (const std::uint32_t earlier = token_end_bits(raw + seen); earlier != 0)
              last_stop = static_cast<std::ptrdiff_t>(seen) + 31 - __builtin_clz(earlier);
          start = last_stop;
        }
        if (start == last_token) continue;  // not its token's first '='
        last_token = start;
        const std::size_t at = block + bit;
        const std::size_t name = static_cast<std::size_t>(start + 1);
        const int k = key_named(raw + name, at - name);
        if (k < 0 || (values.found >> k & 1) != 0) continue;
        // The value runs to the next token end, or to the line's end: most often one of this block.
        std::size_t end = at + 1;
        if (const std::uint32_t after = stops >> bit >> 1; after != 0)
          end += static_cast<std::size_t>(__builtin_ctz(after));
        else
          for (end = block + 16; end < size; end += 16) {
            if (const std::uint32_t next = token_end_bits(raw + end); next != 0) {
              end += static_cast<std::size_t>(__builtin_ctz(next));
              break;
            }
          }
        end = std::min(end, size);
        values.begin[k] = at + 1;
        values.size[k] = end - at - 1;
        values.found |= static_cast<std::uint8_t>(1u << k);
      }
      if (stops != 0) {
        last_stop = static_cast<std::ptrdiff_t>(block) + 31 - __builtin_clz(stops);
        seen = block + 16;
      }
    }
  }

  if (has_value) {
    auto console = values[console_key];
    if (!console) console = values[console_mode_key];
    set_text(state, state.console, console, console_values);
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
      std::uint64_t mb = 0;  // ten digits at most: no overflow
      bool digits_only = !digits.empty() && digits.size() <= 10;
      for (std::size_t i = 0; digits_only && i < digits.size(); ++i) {
        digits_only = digits[i] >= '0' && digits[i] <= '9';
        mb = mb * 10 + static_cast<unsigned>(digits[i] - '0');
      }
      if (digits_only) {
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
    std::string lowered(v->size(), '\0');
    lower_ascii(*v, lowered.data());
    if (auto cls = classify_resolution(lowered)) set_setting(state, state.resolution, *cls);
  }
  set_text(state, state.scene, values[scene_key], scene_values);
  set_text(state, state.upscale, values[upscale_key], upscale_values);
  set_text(state, state.frame_gen, values[framegen_key], frame_gen_values);
  if (auto rt = values[rt_key]) {
    static constexpr Padded16 on = padded16("on"), off = padded16("off");
    if (equals16_lowered(rt->data(), rt->size(), on)) set_setting(state, state.ray_tracing, true);
    if (equals16_lowered(rt->data(), rt->size(), off)) set_setting(state, state.ray_tracing, false);
  }
}

void parse_game_log_line(SessionState& state, std::string_view text, double t) {
  // A copy with the room after it that the parser reads into.
  char stack[output_line_limit + line_padding];
  std::string heap;
  char* copy = stack;
  if (text.size() > output_line_limit) {
    heap.resize(text.size() + line_padding);
    copy = heap.data();
  }
  std::memcpy(copy, text.data(), text.size());
  std::memset(copy + text.size(), 0, line_padding);
  const std::string_view line(copy, text.size());
  parse_marked_log_line(state, line, t, line_marks(line));
}

OutputLines::OutputLines(std::function<void(std::string_view)> on_line)
    : on_line_([every = std::move(on_line)](std::string_view line, std::uint8_t) { every(line); }) {}

OutputLines::Room OutputLines::read_room(std::size_t pending) {
  const std::size_t at = (write_ + pending) % ring_size;
  const std::size_t first = std::min(read_size(), ring_size - at);
  return {std::span(buffer_ + at, first), std::span(buffer_, read_size() - first)};
}

std::size_t OutputLines::line_bytes(std::size_t at) const {
  return at >= line_start_ ? at - line_start_ : ring_size - line_start_ + at;
}

void OutputLines::end_line(std::size_t at) {
  const std::size_t size = line_bytes(at);
  if (size > 0 && !overflow_ && size <= output_line_limit) {
    std::string_view line(buffer_ + line_start_, size);
    char joined[output_line_limit + line_padding];  // a line that runs past the ring's end, in one piece
    if (line_start_ > at) {
      const std::size_t head = ring_size - line_start_;
      std::memcpy(joined, buffer_ + line_start_, head);
      std::memcpy(joined + head, buffer_, at);
      line = std::string_view(joined, size);
    }
    const std::uint8_t marks = straddles_ ? line_marks(line) : marks_;
    if (marks != 0 || !marked_only_) on_line_(line, marks);
  }
  line_start_ = at + 1 == ring_size ? 0 : at + 1;
  overflow_ = straddles_ = false;
  marks_ = 0;
}

void OutputLines::cut(std::size_t from, std::size_t end) {
  const char* const data_end = buffer_ + end;
  // The hints of a block belong to the line that holds them; `word_at` looks no further than the bytes
  // of this part, so a word cut by its end is not seen here (its line is then marked again whole).
  const auto take = [&](std::size_t group, std::uint64_t hints) {
    for (; hints != 0; hints &= hints - 1)
      marks_ |=
          word_at(buffer_, buffer_ + group + static_cast<std::size_t>(__builtin_ctzll(hints)), data_end);
  };
  // 64 bytes at a time: one pass over their bits usually meets one line end.
  const auto take_group = [&](std::size_t group, GroupBits bits) {
    std::uint64_t ends = bits.ends, hints = bits.hints;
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
      const std::size_t at = group + static_cast<std::size_t>(__builtin_ctzll(ends));
      // Most lines of a log hold no word and lie within one read: they are only stepped over.
      if (marked_only_ && marks_ == 0 && !straddles_ && line_start_ <= at)
        line_start_ = at + 1;
      else
        end_line(at);
    }
    take(group, hints);
  };
#if defined(QUILLMERE_SCAN_AVX2)
  if (scan_has_avx2())
    scan_groups_avx2(buffer_, from, end, take_group);
  else
#endif
    scan_groups(buffer_, from, end, take_group);
  // A line still open goes on in the next part: its marks are then taken again from the whole line.
  const std::size_t open = line_bytes(end);
  if (open > 0) straddles_ = true;
  if (!overflow_ && open > output_line_limit) overflow_ = true;
  if (overflow_) line_start_ = end == ring_size ? 0 : end;  // only the line's end matters now
}

void OutputLines::commit(std::size_t bytes) {
  while (bytes > 0) {
    const std::size_t part = std::min(bytes, ring_size - write_);
    cut(write_, write_ + part);
    write_ = write_ + part == ring_size ? 0 : write_ + part;
    held_ = std::min(held_ + part, ring_size);
    bytes -= part;
  }
}

void OutputLines::feed(std::string_view block) {
  while (!block.empty()) {
    const Room room = read_room();
    const std::size_t first = std::min(block.size(), room.first.size());
    const std::size_t second = std::min(block.size() - first, room.second.size());
    std::memcpy(room.first.data(), block.data(), first);
    std::memcpy(room.second.data(), block.data() + first, second);
    commit(first + second);
    block.remove_prefix(first + second);
  }
}

std::string OutputLines::finish() {
  end_line(write_ == 0 && held_ > 0 ? ring_size : write_);
  const std::size_t keep = std::min(held_, output_tail_limit);
  const std::size_t start = (write_ + ring_size - keep) % ring_size;
  std::string tail;
  tail.reserve(keep);
  const std::size_t head = std::min(keep, ring_size - start);
  tail.append(buffer_ + start, head);
  tail.append(buffer_, keep - head);
  write_ = held_ = line_start_ = 0;
  overflow_ = straddles_ = false;
  marks_ = 0;
  return tail;
}

static_assert(sizeof(OutputLines) <= OutputLines::held_limit);

std::string drain_game_output(int fd, const std::shared_ptr<SharedSessionState>& shared,
                              std::chrono::steady_clock::time_point launch_instant) {
  // Lines of one read arrived together: they share its time, and the session's lock, which is taken at
  // the read's first line that states something and let go when the read's lines are through.
  double t = 0;
  std::optional<detail::PoisonMutex::Guard> guard;
  bool asked = false;  // the lock was asked for during this read (`guard` is empty when it is poisoned)
  // Most lines state nothing the session records; they never reach here. Decoding keeps every ASCII byte
  // where it stands, so the raw line's marks are the decoded line's.
  OutputLines lines(
      [&](std::string_view bytes, std::uint8_t marks) {
        if (!asked) {
          if (auto held = shared->mutex.lock()) guard.emplace(std::move(*held));
          asked = true;
        }
        if (!guard) return;
        if (is_ascii(bytes) || json::is_valid_utf8(bytes)) {
          parse_marked_log_line(shared->state, bytes, t, marks);
        } else {
          std::string decoded = lossy_utf8(bytes);
          const std::size_t size = decoded.size();
          decoded.resize(size + line_padding);
          parse_marked_log_line(shared->state, std::string_view(decoded.data(), size), t, marks);
        }
      },
      OutputLines::MarkedOnly{});
  const auto let_go = [&] {
    guard.reset();
    asked = false;
  };
  const platform::UniqueFd pipe(fd);
  const auto room_bytes = [](std::span<char> part) { return std::as_writable_bytes(part); };
  for (bool open = true; open;) {
    OutputLines::Room room = lines.read_room();
    const auto n = platform::read_some(pipe, room_bytes(room.first), room_bytes(room.second));
    if (!n || *n == 0) break;
    // A read that fills its block finds a game writing faster than the drain, whose pipe holds more: the
    // blocks that are already there are read at once, before any is cut. Each read from a full pipe wakes
    // its writer, which refills it; reads that follow at once find it no longer full, and one wake and one
    // pass over the bytes serve them all. A read that would have to wait is not made.
    std::size_t got = *n;
    while (got % OutputLines::read_size() == 0 &&
           got < OutputLines::reads_at_once * OutputLines::read_size()) {
      room = lines.read_room(got);
      const auto more = platform::read_ready(pipe, room_bytes(room.first), room_bytes(room.second));
      if (more && !*more) break;  // nothing more yet
      if (!more || **more == 0) {
        open = false;  // an error or the end, after the bytes already read
        break;
      }
      got += **more;
    }
    t = seconds_between(launch_instant, std::chrono::steady_clock::now());
    lines.commit(got);
    let_go();
  }
  t = seconds_between(launch_instant, std::chrono::steady_clock::now());
  std::string tail = lines.finish();
  let_go();
  return tail;
}

}  // namespace quillmere::managed
