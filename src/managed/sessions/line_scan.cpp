#include "managed/sessions/line_scan.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere::managed {

namespace {

// Setting bit 5 lowers an ASCII letter and never turns any other byte into one, so `(b | 0x20) == 'f'` holds
// exactly for 'f' and 'F'.
constexpr unsigned char fold(char c) {
  return static_cast<unsigned char>(c) | 0x20;
}

char lower_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return static_cast<char>(b | (static_cast<unsigned char>(b - 'A') < 26u ? 0x20 : 0));
}

// Two letters of each word, chosen among its pairs as the ones that ordinary log text holds least often.
struct Pair {
  char a, b;
  std::uint8_t mark;
  // The pair as a little-endian 16-bit lane of two bytes.
  constexpr unsigned lane() const {
    return static_cast<unsigned char>(a) | static_cast<unsigned char>(b) << 8;
  }
};

// In the order of the marks the vector form keeps.
constexpr Pair pairs[] = {{'f', 'p', mark_fps}, {'s', 'h', mark_shader},  {'f', 'r', mark_frame},
                          {'g', 'p', mark_gpu}, {'p', 't', mark_adapter}, {'v', 'i', mark_device}};

}  // namespace

#if defined(__SSE2__)

std::size_t find_line_end(const char* data, std::size_t size) {
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
  for (; i < size; ++i)
    if (data[i] == '\n' || data[i] == '\r') return i;
  return size;
}

namespace {

// Marks of the sixteen positions at `data`, reading the 17 bytes there: each pair of folded bytes is compared
// as one 16-bit lane, at even positions from the first load and at odd ones from the second.
struct Seen {
  __m128i value = _mm_setzero_si128(), fps = value, shader = value, frame = value, gpu = value,
          adapter = value, device = value;
};

[[gnu::always_inline]] inline void mark_block(const char* data, Seen& seen) {
  const __m128i bit5 = _mm_set1_epi8(0x20);
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i even = _mm_or_si128(raw, bit5);
  const __m128i odd = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 1)), bit5);
  const auto hit = [&](const Pair& p) {
    const __m128i pair = _mm_set1_epi16(static_cast<short>(p.lane()));
    return _mm_or_si128(_mm_cmpeq_epi16(even, pair), _mm_cmpeq_epi16(odd, pair));
  };
  seen.value = _mm_or_si128(seen.value, _mm_cmpeq_epi8(raw, _mm_set1_epi8('=')));
  seen.fps = _mm_or_si128(seen.fps, hit(pairs[0]));
  seen.shader = _mm_or_si128(seen.shader, hit(pairs[1]));
  seen.frame = _mm_or_si128(seen.frame, hit(pairs[2]));
  seen.gpu = _mm_or_si128(seen.gpu, hit(pairs[3]));
  seen.adapter = _mm_or_si128(seen.adapter, hit(pairs[4]));
  seen.device = _mm_or_si128(seen.device, hit(pairs[5]));
}

}  // namespace

std::uint8_t line_marks(std::string_view line) {
  Seen seen;
  const std::size_t size = line.size();
  if (size >= 17) {
    // Sixteen positions at a time; the last block overlaps the one before it rather than falling back to
    // bytes one by one (a position seen twice marks the same).
    for (std::size_t i = 0; i + 17 <= size; i += 16) mark_block(line.data() + i, seen);
    mark_block(line.data() + size - 17, seen);
  } else {
    // Padding with zeros adds no mark: a zero byte folds to a space.
    char padded[32] = {};
    std::memcpy(padded, line.data(), size);
    mark_block(padded, seen);
  }
  const auto any = [](__m128i v) { return _mm_movemask_epi8(v) != 0; };
  std::uint8_t marks = 0;
  // The blocks end at the last position that starts a pair; the byte after it can still be '='.
  if (any(seen.value) || (size >= 17 && line[size - 1] == '=')) marks |= mark_value;
  if (any(seen.fps)) marks |= pairs[0].mark;
  if (any(seen.shader)) marks |= pairs[1].mark;
  if (any(seen.frame)) marks |= pairs[2].mark;
  if (any(seen.gpu)) marks |= pairs[3].mark;
  if (any(seen.adapter)) marks |= pairs[4].mark;
  if (any(seen.device)) marks |= pairs[5].mark;
  return marks;
}

void lower_ascii(std::string_view text, char* out) {
  const __m128i before_a = _mm_set1_epi8('A' - 1), after_z = _mm_set1_epi8('Z' + 1);
  const __m128i bit5 = _mm_set1_epi8(0x20);
  std::size_t i = 0;
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // Signed compares: bytes above 0x7F are negative and so never upper-case letters.
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(v, _mm_and_si128(upper, bit5)));
  }
  for (; i < text.size(); ++i) out[i] = lower_byte(text[i]);
}

#else

namespace {

std::uint8_t marks_at(std::string_view line) {
  std::uint8_t marks = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '=') marks |= mark_value;
    if (i + 1 >= line.size()) continue;
    const unsigned char x = fold(line[i]), y = fold(line[i + 1]);
    for (const Pair& p : pairs)
      if (x == p.a && y == p.b) marks |= p.mark;
  }
  return marks;
}

}  // namespace

std::size_t find_line_end(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (data[i] == '\n' || data[i] == '\r') return i;
  return size;
}

std::uint8_t line_marks(std::string_view line) {
  return marks_at(line);
}

void lower_ascii(std::string_view text, char* out) {
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = lower_byte(text[i]);
}

#endif

}  // namespace quillmere::managed
