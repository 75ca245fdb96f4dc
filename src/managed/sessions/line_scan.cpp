#include "managed/sessions/line_scan.hpp"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere::managed {

// The bytes are gathered by OR and tested once, the last block overlapping the one before it, so that the
// test has no branch on where the line ends.
bool is_ascii(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  constexpr std::uint64_t high = 0x8080808080808080ull;
#if defined(__SSE2__)
  if (n >= 16) {
    __m128i any = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    for (std::size_t i = 0; i + 16 <= n; i += 16)
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    return _mm_movemask_epi8(any) == 0;
  }
#else
  if (n >= 16) {
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
    return any < 0x80;
  }
#endif
  if (n >= 8) {
    std::uint64_t first, last;
    std::memcpy(&first, p, 8);
    std::memcpy(&last, p + n - 8, 8);
    return ((first | last) & high) == 0;
  }
  unsigned any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
  return any < 0x80;
}

#if defined(QUILLMERE_SCAN_AVX2)
bool scan_has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

std::uint8_t line_marks(std::string_view line) {
  const char* begin = line.data();
  const char* end = begin + line.size();
  std::uint8_t marks = 0;
  for (std::size_t i = 0; i < line.size(); i += 16) {
    const std::size_t rest = line.size() - i;
    BlockBits bits;
    if (rest >= 17) {
      bits = scan_block(begin + i);
    } else {
      // The last block, padded with zeros, which hint nothing.
      char padded[32] = {};
      std::memcpy(padded, begin + i, rest);
      bits = scan_block(padded);
      if (rest < 16) bits.hints &= (1u << rest) - 1;
    }
    for (std::uint32_t h = bits.hints; h != 0; h &= h - 1)
      marks |= word_at(begin, begin + i + static_cast<std::size_t>(__builtin_ctz(h)), end);
  }
  return marks;
}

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

void lower_ascii(std::string_view text, char* out) {
  const char* in = text.data();
  const std::size_t n = text.size();
  const auto block = [&](std::size_t at) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), lowered16(in + at));
  };
  // Eight bytes as one word: a byte below 0x80 is an upper-case letter when adding 0x3F carries it to 0x80 or
  // above ('A' and up) and adding 0x25 does not ('Z' and below); bit 7 of each sum says so.
  const auto word = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, in + at, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t low = w & (0x7F * ones);
    const std::uint64_t upper = ~w & ((low + 0x3F * ones) ^ (low + 0x25 * ones)) & (0x80 * ones);
    w |= upper >> 2;
    std::memcpy(out + at, &w, 8);
  };
  // The last block or word overlaps the one before it rather than ending in a loop of single bytes: the
  // bytes lowered twice come out the same.
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) block(i);
    if (i < n) block(n - 16);
  } else if (n >= 8) {
    word(0);
    word(n - 8);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = lower_byte(in[i]);
  }
}

void lower_ascii_blocks(std::string_view text, char* out) {
  for (std::size_t i = 0; i < text.size(); i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lowered16(text.data() + i));
}

#else

std::size_t find_line_end(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (data[i] == '\n' || data[i] == '\r') return i;
  return size;
}

void lower_ascii(std::string_view text, char* out) {
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = lower_byte(text[i]);
}

void lower_ascii_blocks(std::string_view text, char* out) {
  const std::size_t whole = (text.size() + 15) / 16 * 16;
  for (std::size_t i = 0; i < whole; ++i) out[i] = lower_byte(text.data()[i]);
}

#endif

}  // namespace quillmere::managed
