#include "managed/sessions/output.hpp"

#include <unistd.h>

#include <cerrno>

#include "hardware/gpu_name.hpp"
#include "json/write.hpp"

namespace quillmere::managed {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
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
  if (!v) return;
  for (auto a : accepted) {
    if (*v == a) {
      set_setting(state, field, std::string(a));
      return;
    }
  }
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
  auto sep = [](char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ',' || c == ';' || c == ']';
  };
  while (i < text.size()) {
    while (i < text.size() && sep(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !sep(text[j])) ++j;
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

void parse_game_log_line(SessionState& state, std::string_view text, double t) {
  const std::string l = ascii_lower(text);
  auto has = [&](std::string_view p) { return l.find(p) != std::string::npos; };
  if (has("compiling shaders") || has("shader warmup started")) state.shader_status = "compiling";
  if (has("shader compilation complete") || has("shader warmup complete")) state.shader_status = "ready";
  if (has("shader cache invalid") || has("shader compilation failed")) state.shader_status = "invalid";
  if (state.recording_off) return;

  auto console = log_value(l, "console=");
  if (!console) console = log_value(l, "console_mode=");
  set_text(state, state.console, console, {"default", "series-s", "series-x"});

  if (auto fps = parse_fps_line(l)) {
    add_fps_sample(state.fps_sampler, t, *fps, FpsSource::engine);
    if (!state.game_started_at) state.game_started_at = t;
  }

  if (auto v = log_value(l, "vram_mb=")) {
    std::string_view digits = *v;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (!digits.empty() && digits.size() <= 10 && all_digits(digits)) {
      const std::uint64_t mb = std::stoull(std::string(digits));
      if (mb <= 1048576) {
        const auto value = static_cast<std::uint32_t>(mb);
        state.peak_vram_mb = state.peak_vram_mb ? std::max(*state.peak_vram_mb, value) : value;
      }
    }
  }

  if (auto gpu = hardware::gpu_name_from_line(l)) set_setting(state, state.gpu, *gpu);
  if (auto v = log_value(l, "resolution=")) {
    if (auto cls = classify_resolution(*v)) set_setting(state, state.resolution, *cls);
  }
  set_text(state, state.scene, log_value(l, "scene="),
           {"city", "mixed", "indoor", "driving", "mission", "outdoor"});
  set_text(state, state.upscale, log_value(l, "upscale="), {"fsr", "off", "dlss", "xess"});
  set_text(state, state.frame_gen, log_value(l, "framegen="), {"on", "off"});
  if (auto rt = log_value(l, "rt=")) {
    if (*rt == "on") set_setting(state, state.ray_tracing, true);
    if (*rt == "off") set_setting(state, state.ray_tracing, false);
  }
}

void OutputLines::feed(std::string_view block) {
  for (char c : block) {
    if (c == '\r' || c == '\n') {
      if (!line_.empty() && !overflow_) on_line_(line_);
      line_.clear();
      overflow_ = false;
    } else if (line_.size() >= output_line_limit) {
      overflow_ = true;
    } else {
      line_.push_back(c);
    }
  }
  if (block.size() >= output_tail_limit) {
    tail_.assign(block.substr(block.size() - output_tail_limit));
    return;
  }
  if (tail_.size() + block.size() > output_tail_limit)
    tail_.erase(0, tail_.size() + block.size() - output_tail_limit);
  tail_.append(block);
}

std::string OutputLines::finish() {
  if (!line_.empty() && !overflow_) on_line_(line_);
  line_.clear();
  overflow_ = false;
  return std::move(tail_);
}

std::string drain_game_output(int fd, const std::shared_ptr<SharedSessionState>& shared,
                              std::chrono::steady_clock::time_point launch_instant) {
  OutputLines lines([&](std::string_view bytes) {
    auto guard = shared->mutex.lock();
    if (!guard) return;
    const std::string text = lossy_utf8(bytes);
    parse_game_log_line(shared->state, text,
                        seconds_between(launch_instant, std::chrono::steady_clock::now()));
  });
  char block[output_block_size];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.feed(std::string_view(block, static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return lines.finish();
}

}  // namespace quillmere::managed
