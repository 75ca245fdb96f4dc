#include "managed/sessions/line_scan.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere::managed {

namespace {

// Folded as `scan_block` folds: `(b | 0x20) == 'f'` holds for 'f' and 'F' (and a control byte or two).
constexpr unsigned char fold(char c) {
  return static_cast<unsigned char>(c) | 0x20;
}

char lower_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return static_cast<char>(b | (static_cast<unsigned char>(b - 'A') < 26u ? 0x20 : 0));
}

// `word` (lower case) stands `offset` bytes before `at`, within [begin, end), in any letter case.
bool word_around(const char* begin, const char* at, const char* end, std::string_view word,
                 std::size_t offset) {
  if (static_cast<std::size_t>(at - begin) < offset) return false;
  const char* w = at - offset;
  if (static_cast<std::size_t>(end - w) < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower_byte(w[i]) != word[i]) return false;
  return true;
}

}  // namespace

// Each hint's word from its first byte: the pair starts the word or stands at a known offset in it.
std::uint8_t word_at(const char* begin, const char* at, const char* end) {
  if (*at == '=') return mark_value;
  switch (fold(*at)) {
    case 'f':
      return word_around(begin, at, end, "fps", 0) ? mark_fps : 0;
    case 'g':
      return word_around(begin, at, end, "gpu", 0) ? mark_gpu : 0;
    case 's':
      if (word_around(begin, at, end, "shader", 0)) return mark_shader;
      return word_around(begin, at, end, "frame times:", 10) ? mark_frame : 0;
    case 'p':
      return word_around(begin, at, end, "adapter", 3) ? mark_adapter : 0;
    case 'v':
      return word_around(begin, at, end, "device", 2) ? mark_device : 0;
    default:
      return 0;
  }
}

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
  const __m128i before_a = _mm_set1_epi8('A' - 1), after_z = _mm_set1_epi8('Z' + 1);
  const __m128i bit5 = _mm_set1_epi8(0x20);
  std::size_t i = 0;
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // Signed compares: bytes above 0x7F are negative and so never upper-case letters.
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(v, _mm_and_si128(upper, bit5)));
  }
  if (i + 8 <= text.size()) {
    // Eight more bytes as one word: a byte below 0x80 is an upper-case letter when adding 0x3F carries it
    // to 0x80 or above ('A' and up) and adding 0x25 does not ('Z' and below); bit 7 of each sum says so.
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t low = word & (0x7F * ones);
    const std::uint64_t upper = ~word & ((low + 0x3F * ones) ^ (low + 0x25 * ones)) & (0x80 * ones);
    word |= upper >> 2;
    std::memcpy(out + i, &word, 8);
    i += 8;
  }
  for (; i < text.size(); ++i) out[i] = lower_byte(text[i]);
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

#endif

}  // namespace quillmere::managed
