// Byte scans for the game-output drain, which sees every byte a game prints (hundreds of MB/s for a chatty
// engine): finding line ends, and telling from the raw bytes whether the log-line parser could learn
// anything from a line, so that the common line that states nothing is dropped before it is lowered, decoded
// or brought under the session's lock.
//
// The scan works sixteen bytes at a time and answers two bit masks per block: the line ends, and the hints,
// the places where one of the parser's words may stand (its '=' or a letter pair it holds). A hint is only a
// cheap guess; `word_at` then checks the whole word there, so a line's marks name exactly the words it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere::managed {

// The index of the first CR or LF in the `size` bytes at `data`, or `size` when there is none.
[[nodiscard]] std::size_t find_line_end(const char* data, std::size_t size);

// The words a line holds, in any ASCII letter case, that the parser needs before it can read anything from
// the line: each one lies in every phrase of the readings named.
enum LineMark : std::uint8_t {
  mark_value = 1 << 0,    // '=': every key=value setting, "gpu="
  mark_fps = 1 << 1,      // "fps": stated frame rates, and the frame-limit phrases that are not one
  mark_shader = 1 << 2,   // "shader": the shader-cache phrases
  mark_frame = 1 << 3,    // "frame times:"
  mark_gpu = 1 << 4,      // "gpu": "gpu=", "using gpu", "active gpu", "selected gpu"
  mark_adapter = 1 << 5,  // "adapter": "selected adapter", "using adapter"
  mark_device = 1 << 6,   // "device": "selected device", "using device"
};

// The marks of the words the line holds; 0 when the parser can learn nothing from it.
[[nodiscard]] std::uint8_t line_marks(std::string_view line);

// Bits of the sixteen bytes at a block: bit i stands for the byte at offset i.
struct BlockBits {
  std::uint32_t ends;   // CR or LF
  std::uint32_t hints;  // where a word may stand (a superset: `word_at` decides)
};

// The block at `data`, reading 17 bytes (a letter pair may start at the last of the sixteen). Inline, as the
// drain calls it for every sixteen bytes of output.
[[nodiscard]] inline BlockBits scan_block(const char* data) {
  // Setting bit 5 lowers an ASCII letter (and turns a few control bytes into letters or ':', which only adds
  // a hint that `word_at` refuses). The hints are the words' letter pairs, chosen among each word's pairs as
  // the ones ordinary log text holds least often: "fp" (fps), "gp" (gpu), "sh" (shader), "s:" (frame
  // times:), "pt" (adapter), "vi" (device), and every '='.
#if defined(__SSE2__)
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i bit5 = _mm_set1_epi8(0x20);
  // The folded byte at each position, and the folded byte after it.
  const __m128i a = _mm_or_si128(raw, bit5);
  const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 1)), bit5);
  const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const __m128i ends = _mm_or_si128(is(raw, '\n'), is(raw, '\r'));
  __m128i hints = _mm_and_si128(_mm_or_si128(is(a, 'f'), is(a, 'g')), is(b, 'p'));
  hints = _mm_or_si128(hints, _mm_and_si128(is(a, 's'), _mm_or_si128(is(b, 'h'), is(b, ':'))));
  hints = _mm_or_si128(hints, _mm_and_si128(is(a, 'p'), is(b, 't')));
  hints = _mm_or_si128(hints, _mm_and_si128(is(a, 'v'), is(b, 'i')));
  hints = _mm_or_si128(hints, is(raw, '='));
  return {static_cast<std::uint32_t>(_mm_movemask_epi8(ends)),
          static_cast<std::uint32_t>(_mm_movemask_epi8(hints))};
#else
  BlockBits bits{0, 0};
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned a = static_cast<unsigned char>(data[i]) | 0x20u;
    const unsigned b = static_cast<unsigned char>(data[i + 1]) | 0x20u;
    if (data[i] == '\n' || data[i] == '\r') bits.ends |= 1u << i;
    if (data[i] == '=' || ((a == 'f' || a == 'g') && b == 'p') || (a == 's' && (b == 'h' || b == ':')) ||
        (a == 'p' && b == 't') || (a == 'v' && b == 'i'))
      bits.hints |= 1u << i;
  }
  return bits;
#endif
}

// Bit i is set when the byte at `data + i` is '=', for the sixteen bytes there.
[[nodiscard]] inline std::uint32_t equals_bits(const char* data) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('='))));
#else
  std::uint32_t bits = 0;
  for (unsigned i = 0; i < 16; ++i)
    if (data[i] == '=') bits |= 1u << i;
  return bits;
#endif
}

// Bit i is set when the byte at `data + i` ends a token of a log line (tab, line feed, form feed, carriage
// return, space, ',', ';' or ']'), for the sixteen bytes there.
[[nodiscard]] inline std::uint32_t token_end_bits(const char* data) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const __m128i ends =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(is('\t'), is('\n')), _mm_or_si128(is('\f'), is('\r'))),
                   _mm_or_si128(_mm_or_si128(is(' '), is(',')), _mm_or_si128(is(';'), is(']'))));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(ends));
#else
  std::uint32_t bits = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const char c = data[i];
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ',' || c == ';' || c == ']')
      bits |= 1u << i;
  }
  return bits;
#endif
}

// The mark of the word whose hint is at `at`, when the whole word lies within [begin, end); 0 otherwise.
// Words hold no line end, so [begin, end) may span several lines: a word never reaches across one.
[[nodiscard]] std::uint8_t word_at(const char* begin, const char* at, const char* end);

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
