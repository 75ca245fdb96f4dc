#include "managed/sessions/fps.hpp"

#include "managed/sessions/line_scan.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere::managed {

namespace {

constexpr std::string_view limit_keywords[] = {
    "fps limit", "fps cap",   "fps target", "target fps", "max fps", "maxfps",   "targetfps", "target_fps",
    "limit_fps", "fps_limit", "min_fps",    "max_fps",    "fps_max", "fps lock", "set fps"};

constexpr std::string_view title_prefixes[] = {"calvenor vi", "vzk vi", "vzk 6", "vzk6",
                                               "game_scarlett_master"};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Digits with at most one point and at most 15 digits, the way frame rates are written: the digits as one
// integer and the power of ten of the fraction are both exact in a double, so their one division rounds
// exactly as the full parse would. Anything else (a sign, an exponent, more digits) answers none here.
std::optional<double> plain_decimal(std::string_view s) {
  static constexpr double powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::uint64_t digits = 0;
  std::size_t count = 0, fraction = 0;
  bool point = false;
  for (const char c : s) {
    if (c >= '0' && c <= '9') {
      digits = digits * 10 + static_cast<unsigned>(c - '0');
      ++count;
      if (point) ++fraction;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (count == 0 || count > 15) return std::nullopt;
  return static_cast<double>(digits) / powers_of_ten[fraction];
}

// Per byte of an eight-byte word: bit 7 of each byte is set where the byte equals `c`.
constexpr std::uint64_t byte_ones = 0x0101010101010101ull;
constexpr std::uint64_t high_bits = 0x8080808080808080ull;
std::uint64_t bytes_equal(std::uint64_t w, char c) {
  const std::uint64_t x = w ^ (byte_ones * static_cast<unsigned char>(c));
  return ~(((x & ~high_bits) + ~high_bits) | x) & high_bits;
}

// `plain_decimal` of the `n` bytes at `p` (1 to 8 of them), where 8 bytes can be read, as one word and
// without a branch on the bytes: the frame rates of a busy log differ in their digits and in where their
// point stands, which a byte loop mispredicts. The point is taken out, the digits are moved to the word's
// end behind leading zeros, and the eight digits are summed in three multiplications.
std::optional<double> plain_decimal8(const char* p, std::size_t n) {
  static constexpr double powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  const std::uint64_t used = n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
  const std::uint64_t x = w ^ (byte_ones * '0');  // digits become 0 to 9
  const std::uint64_t not_digit = (((x & ~high_bits) + byte_ones * (0x80 - 10)) | x) & high_bits;
  const std::uint64_t points = bytes_equal(w, '.') & used;
  // Every byte a digit or the one point, and at least one digit.
  const bool ok = ((not_digit & ~points & used) == 0) & ((points & (points - 1)) == 0) & (n > (points != 0));
  if (!ok) return std::nullopt;
  const unsigned point =
      points != 0 ? static_cast<unsigned>(__builtin_ctzll(points)) / 8 : static_cast<unsigned>(n);
  const std::uint64_t below = point == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * point)) - 1;
  // Without the point's byte; the digit count is then `n` less the point.
  std::uint64_t digits = (x & below) | ((x >> 8) & ~below);
  const std::size_t count = n - (points != 0);
  digits = count == 0 ? 0 : digits << (8 * (8 - count));  // behind leading zeros
  digits = ((digits & (byte_ones * 0x0F)) * 2561) >> 8;
  digits = ((digits & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  digits = ((digits & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
  return static_cast<double>(digits) / powers_of_ten[n - count == 0 ? 0 : n - 1 - point];
}

// The ordinary decimal syntax only: an optional sign, digits with one optional point, an optional exponent.
// No hexadecimal, no "inf" or "nan".
std::optional<double> parse_decimal(std::string_view s) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty() ||
      (!std::isdigit(static_cast<unsigned char>(s.front())) && s.front() != '.' && s.front() != '-'))
    return std::nullopt;
  if (const auto plain = plain_decimal(s)) return plain;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> in_range(std::optional<double> v) {
  if (!v || !(*v >= 0 && *v <= 2000)) return std::nullopt;
  return v;
}

// The first "fps" of `s` at `from` or after it, or npos. Frame-rate lines are short, and a library search
// costs more than the whole of such a line: sixteen places are tried at once where there are bytes enough,
// then one at a time.
std::size_t find_fps(std::string_view s, std::size_t from) {
  const char* p = s.data();
  std::size_t i = from;
#if defined(__SSE2__)
  for (; i + 18 <= s.size(); i += 16) {
    const auto at = [&](std::size_t offset, char c) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + offset));
      return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
    };
    const __m128i hits = _mm_and_si128(_mm_and_si128(at(0, 'f'), at(1, 'p')), at(2, 's'));
    if (const int bits = _mm_movemask_epi8(hits); bits != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
  }
#endif
  for (; i + 3 <= s.size(); ++i)
    if (p[i] == 'f' && p[i + 1] == 'p' && p[i + 2] == 's') return i;
  return std::string_view::npos;
}

bool is_digit_or_point(char c) {
  return (c >= '0' && c <= '9') || c == '.';
}

// Every frame-limit phrase holds "fps" once, so it can only stand around an "fps" of the line: each one is
// tried there rather than searched for through the whole line.
constexpr auto limit_keyword_offsets = [] {
  std::array<std::size_t, std::size(limit_keywords)> offsets{};
  for (std::size_t k = 0; k < offsets.size(); ++k) offsets[k] = limit_keywords[k].find("fps");
  return offsets;
}();

// `first` is where the line's first "fps" stands.
bool names_a_frame_limit(std::string_view s, std::size_t first) {
  for (auto at = first; at != std::string_view::npos; at = find_fps(s, at + 1)) {
    // Every phrase has a space or '_' after its "fps", or a space, '_', 'x' or 't' before it.
    const char before = at > 0 ? s[at - 1] : '\0', after = at + 3 < s.size() ? s[at + 3] : '\0';
    if (after != ' ' && after != '_' && before != ' ' && before != '_' && before != 'x' && before != 't')
      continue;
    for (std::size_t k = 0; k < std::size(limit_keywords); ++k) {
      const std::size_t offset = limit_keyword_offsets[k];
      if (at >= offset && has_prefix(s.substr(at - offset), limit_keywords[k])) return true;
    }
  }
  return false;
}

double bin_weight(double t, double start) {
  double w = std::max(t - start, 0.0);
  return w > 5 ? 1 : w;
}

}  // namespace

std::uint64_t round_to_u64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  const double r = std::round(v);
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

namespace {
std::optional<double> fps_of(std::string_view s, bool holds_frame_times, bool padded);
}

std::optional<double> parse_fps_line(std::string_view s) {
  return fps_of(s, s.find("frame times:") != std::string_view::npos, false);
}

std::optional<double> parse_fps_line(std::string_view s, bool holds_frame_times) {
  return fps_of(s, holds_frame_times, true);
}

namespace {

// `padded`: 16 bytes can be read past the end of `s`.
std::optional<double> fps_of(std::string_view s, bool holds_frame_times, bool padded) {
  const auto at = find_fps(s, 0);
  if (at != std::string_view::npos && names_a_frame_limit(s, at)) return std::nullopt;
  const auto ft = holds_frame_times ? s.find("frame times:") : std::string_view::npos;
  if (ft != std::string_view::npos) {
    std::string_view after = s.substr(ft + 12);
    const auto med = after.find("median");
    if (med == std::string_view::npos) return std::nullopt;
    after = after.substr(med + 6);
    while (!after.empty() && (after.front() == ' ' || after.front() == ':' || after.front() == '='))
      after.remove_prefix(1);
    std::size_t n = 0;
    while (n < after.size() && is_digit_or_point(after[n])) ++n;
    std::string_view number = after.substr(0, n);
    std::string_view rest = after.substr(n);
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    if (!rest.starts_with("ms")) return std::nullopt;
    auto m = parse_decimal(number);
    if (!m) return std::nullopt;
    return in_range(1000.0 / *m);
  }
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t after = at + 3;
  if (after < s.size() && (s[after] == ':' || s[after] == '=')) {
    std::string_view v = s.substr(after + 1);
    while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
    std::size_t end = 0;
    if (padded) {
      // The token's end among its first eight bytes, found at once.
      std::uint64_t w;
      std::memcpy(&w, v.data(), 8);
      const std::uint64_t stops =
          bytes_equal(w, ' ') | bytes_equal(w, ',') | bytes_equal(w, ';') | bytes_equal(w, ']');
      end = std::min(stops != 0 ? static_cast<std::size_t>(__builtin_ctzll(stops)) / 8 : 8, v.size());
    }
    // Past those eight bytes, or without room to read them, byte by byte.
    if (!padded || end == 8)
      while (end < v.size() && v[end] != ' ' && v[end] != ',' && v[end] != ';' && v[end] != ']') ++end;
    v = v.substr(0, end);
    // A plain number, as engines print frame rates, needs none of the general parser's trimming and checks.
    if (padded && !v.empty() && v.size() <= 8) {
      if (const auto plain = plain_decimal8(v.data(), v.size())) return in_range(plain);
    } else if (const auto plain = plain_decimal(v)) {
      return in_range(plain);
    }
    return in_range(parse_decimal(v));
  }
  std::string_view before = s.substr(0, at);
  while (!before.empty() && is_space(before.back())) before.remove_suffix(1);
  std::size_t n = 0;
  while (n < before.size() && is_digit_or_point(before[before.size() - 1 - n])) ++n;
  if (n < before.size() && before[before.size() - 1 - n] == '-') return std::nullopt;
  return in_range(parse_decimal(before.substr(before.size() - n)));
}

}  // namespace

bool is_game_fps_title(std::string_view title) {
  const std::string_view s = trim(title);
  for (auto prefix : title_prefixes) {
    if (!s.starts_with(prefix)) continue;
    if (s.size() == prefix.size()) return true;
    const char next = s[prefix.size()];
    if (next == ' ' || next == '(' || next == '-' || next == '|' || next == '[') {
      const std::string_view rest = s.substr(prefix.size());
      return rest.find("fps") != std::string_view::npos && rest.find("launcher") == std::string_view::npos;
    }
  }
  return false;
}

void add_fps_bin(FpsAccumulator& acc, double offset, double mean, double weight, FpsSource source) {
  if (!(weight > 0)) return;
  acc.weight_sum += weight;
  acc.weighted_sum += mean * weight;
  acc.source_mask |= static_cast<std::uint8_t>(source);
  if (acc.last_source != FpsSource::none && acc.last_source != source && acc.source_switches < UINT32_MAX)
    ++acc.source_switches;
  acc.last_source = source;
  const double key = std::clamp(std::round(10 * mean), 0.0, 65535.0);
  acc.histogram[static_cast<std::uint16_t>(key)] += weight;
  const std::size_t band = mean < 20 ? 0 : mean < 30 ? 1 : mean < 60 ? 2 : 3;
  acc.band_seconds[band] += weight;
  const std::uint32_t stride = acc.stride == 0 ? 1 : acc.stride;
  if (acc.bin_count % stride == 0) {
    if (acc.timeline.size() >= 180) {
      std::vector<std::array<double, 2>> kept;
      for (std::size_t i = 0; i < acc.timeline.size(); i += 2) kept.push_back(acc.timeline[i]);
      acc.timeline = std::move(kept);
      acc.stride = stride > UINT32_MAX / 2 ? UINT32_MAX : stride * 2;
    }
    acc.timeline.push_back({std::round(offset), std::round(10 * mean) / 10});
  }
  if (acc.bin_count < UINT32_MAX) ++acc.bin_count;
}

namespace {
void close_bin(FpsSampler& s, double t) {
  const double offset = s.bin_start - *s.first;
  const double weight = bin_weight(t, s.bin_start);
  add_fps_bin(s.all, offset, s.bin_mean, weight, s.bin_source);
  if (offset >= 120) add_fps_bin(s.after_warmup, offset, s.bin_mean, weight, s.bin_source);
  s.bin_start = 0;
  s.bin_mean = 0;
  s.bin_count = 0;
  s.bin_source = FpsSource::none;
}
}  // namespace

void add_fps_sample(FpsSampler& s, double t, double fps, FpsSource source) {
  if (!std::isfinite(t) || !(fps >= 0 && fps <= 2000)) return;
  if (s.bin_count > 0 && t < s.bin_start) return;
  if (!s.first) s.first = t;
  if (s.bin_count > 0 && std::floor(t - *s.first) > std::floor(s.bin_start - *s.first)) close_bin(s, t);
  if (s.bin_count == 0) s.bin_start = t;
  if (source == FpsSource::title && s.bin_source == FpsSource::engine) return;
  if (source == s.bin_source) {
    if (s.bin_count < UINT32_MAX) ++s.bin_count;
  } else {
    s.bin_source = source;
    s.bin_count = 1;
    s.bin_mean = 0;
  }
  s.bin_mean += (fps - s.bin_mean) / s.bin_count;
}

std::optional<playtests::Metrics> finish_fps_summary(const FpsAccumulator& acc, bool excluded, double span) {
  if (acc.weight_sum < 1 || acc.histogram.empty()) return std::nullopt;
  std::uint16_t median = 0;
  double running = 0;
  for (const auto& [key, weight] : acc.histogram) {
    running += weight;
    median = key;
    if (running >= acc.weight_sum / 2) break;
  }
  playtests::Metrics m;
  m.source = acc.source_mask == 1 ? "engine" : acc.source_mask == 2 ? "title" : "mixed";
  m.warmup = excluded ? "excluded" : "included";
  m.sample_count = acc.bin_count;
  m.source_switches = acc.source_switches;
  m.effective_seconds = round_to_u64(acc.weight_sum);
  m.missing_seconds = round_to_u64(std::max(span - acc.weight_sum, 0.0));
  m.avg_fps = std::round(10 * acc.weighted_sum / acc.weight_sum) / 10;
  m.median_fps = median / 10.0;
  for (std::size_t i = 0; i < 4; ++i) m.band_seconds[i] = round_to_u64(acc.band_seconds[i]);
  m.series = acc.timeline;
  return m;
}

std::optional<playtests::Metrics> build_session_metrics(FpsSampler s, double end) {
  if (!s.first) return std::nullopt;
  if (s.bin_count > 0) close_bin(s, end);
  if (auto excluded = finish_fps_summary(s.after_warmup, true, end - *s.first - 120)) return excluded;
  return finish_fps_summary(s.all, false, end - *s.first);
}

}  // namespace quillmere::managed
