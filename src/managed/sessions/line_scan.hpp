// Byte scans for the game-output drain, which sees every byte a game prints (hundreds of MB/s for a chatty
// engine): finding line ends, and telling from the raw bytes whether the log-line parser could learn
// anything from a line, so that the common line that states nothing is dropped before it is lowered, decoded
// or brought under the session's lock.
//
// The scan works sixteen bytes at a time and answers two bit masks per block: the line ends, and the hints,
// the places where one of the parser's words may stand (its '=' or a letter pair it holds). A hint is only a
// cheap guess; `word_at` then checks the whole word there, so a line's marks name exactly the words it holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The drain's scan also has a form for AVX2, thirty-two bytes at a time, taken when the processor has it.
#define QUILLMERE_SCAN_AVX2 1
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

// Bits of the 64 bytes at a group, reading 65: bit i stands for the byte at offset i.
struct GroupBits {
  std::uint64_t ends;
  std::uint64_t hints;
};

[[nodiscard]] inline GroupBits scan_group(const char* data) {
  GroupBits bits{0, 0};
  for (unsigned b = 0; b < 4; ++b) {
    const BlockBits block = scan_block(data + 16 * b);
    bits.ends |= std::uint64_t{block.ends} << (16 * b);
    bits.hints |= std::uint64_t{block.hints} << (16 * b);
  }
  return bits;
}

#if defined(QUILLMERE_SCAN_AVX2)
// `scan_group` with AVX2: the same bits from the same tests, in two halves of thirty-two bytes. Only for a
// processor where `scan_has_avx2()` holds.
[[gnu::target("avx2")]] inline void scan_half_avx2(const char* data, std::uint32_t& ends,
                                                   std::uint32_t& hints) {
  const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  const __m256i bit5 = _mm256_set1_epi8(0x20);
  const __m256i a = _mm256_or_si256(raw, bit5);
  const __m256i b = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 1)), bit5);
  const __m256i f = _mm256_set1_epi8('f'), g = _mm256_set1_epi8('g'), p = _mm256_set1_epi8('p');
  const __m256i s = _mm256_set1_epi8('s'), h = _mm256_set1_epi8('h'), colon = _mm256_set1_epi8(':');
  const __m256i t = _mm256_set1_epi8('t'), v = _mm256_set1_epi8('v'), i = _mm256_set1_epi8('i');
  const __m256i line_end = _mm256_or_si256(_mm256_cmpeq_epi8(raw, _mm256_set1_epi8('\n')),
                                           _mm256_cmpeq_epi8(raw, _mm256_set1_epi8('\r')));
  __m256i hint = _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, f), _mm256_cmpeq_epi8(a, g)),
                                  _mm256_cmpeq_epi8(b, p));
  hint = _mm256_or_si256(
      hint, _mm256_and_si256(_mm256_cmpeq_epi8(a, s),
                             _mm256_or_si256(_mm256_cmpeq_epi8(b, h), _mm256_cmpeq_epi8(b, colon))));
  hint = _mm256_or_si256(hint, _mm256_and_si256(_mm256_cmpeq_epi8(a, p), _mm256_cmpeq_epi8(b, t)));
  hint = _mm256_or_si256(hint, _mm256_and_si256(_mm256_cmpeq_epi8(a, v), _mm256_cmpeq_epi8(b, i)));
  hint = _mm256_or_si256(hint, _mm256_cmpeq_epi8(raw, _mm256_set1_epi8('=')));
  ends = static_cast<std::uint32_t>(_mm256_movemask_epi8(line_end));
  hints = static_cast<std::uint32_t>(_mm256_movemask_epi8(hint));
}

[[gnu::target("avx2")]] inline GroupBits scan_group_avx2(const char* data) {
  std::uint32_t ends[2], hints[2];
  scan_half_avx2(data, ends[0], hints[0]);
  scan_half_avx2(data + 32, ends[1], hints[1]);
  return {ends[0] | std::uint64_t{ends[1]} << 32, hints[0] | std::uint64_t{hints[1]} << 32};
}

// The processor and the system run AVX2 code; asked of the processor once.
[[nodiscard]] bool scan_has_avx2();
#endif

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

// Text of at most 16 bytes with zeros after it, so that it can be compared sixteen bytes at a time.
struct Padded16 {
  char bytes[16];
  std::uint8_t size;
};

[[nodiscard]] constexpr Padded16 padded16(std::string_view text) {
  Padded16 p{};
  for (std::size_t i = 0; i < text.size() && i < 16; ++i) p.bytes[i] = text[i];
  p.size = static_cast<std::uint8_t>(text.size());
  return p;
}

// `c` with an ASCII letter lowered.
[[nodiscard]] constexpr char lower_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return static_cast<char>(b | (static_cast<unsigned char>(b - 'A') < 26u ? 0x20 : 0));
}

#if defined(__SSE2__)
// The sixteen bytes at `data` with their ASCII letters lowered. Signed compares: bytes above 0x7F are
// negative and so never upper-case letters.
[[nodiscard]] inline __m128i lowered16(const char* data) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i upper =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
  return _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}
#endif

// The `size` bytes at `text`, with their ASCII letters lowered, are the lower-case `word`, where 16 bytes
// can be read at `text` (only `size` of them count, at most 16). Without a branch on the bytes: the short
// settings and words of a log differ at random places, which a byte loop would mispredict.
[[nodiscard]] inline bool equals16_lowered(const char* text, std::size_t size, const Padded16& word) {
#if defined(__SSE2__)
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word.bytes));
  const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lowered16(text), b)));
  const unsigned want = (1u << size) - 1;
  return (size == word.size) & ((same & want) == want);
#else
  if (size != word.size) return false;
  for (std::size_t i = 0; i < size; ++i)
    if (lower_byte(text[i]) != word.bytes[i]) return false;
  return true;
#endif
}

// `s` begins with `p`: std::string_view's starts_with written out, since for the few bytes of a key the
// library call behind it costs more than the comparison.
[[nodiscard]] constexpr bool has_prefix(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (s[i] != p[i]) return false;
  return true;
}

namespace scan_detail {

// Folded as `scan_block` folds: `(b | 0x20) == 'f'` holds for 'f' and 'F' only.
constexpr unsigned char fold(char c) {
  return static_cast<unsigned char>(c) | 0x20;
}

// A word a hint may stand in, `offset` bytes after the word's start.
struct HintWord {
  Padded16 text;  // lower case
  std::uint8_t offset;
  std::uint8_t mark;
};

inline constexpr HintWord no_word{};
inline constexpr HintWord fps_word{padded16("fps"), 0, mark_fps};
inline constexpr HintWord gpu_word{padded16("gpu"), 0, mark_gpu};
inline constexpr HintWord shader_word{padded16("shader"), 0, mark_shader};
inline constexpr HintWord frame_word{padded16("frame times:"), 10, mark_frame};
inline constexpr HintWord adapter_word{padded16("adapter"), 3, mark_adapter};
inline constexpr HintWord device_word{padded16("device"), 2, mark_device};

// The word a hint's first byte names, by that byte's low five bits (the byte is one of the letters of the
// hint pairs, in either case): a table rather than a switch, whose jump the mixed hints of a log mispredict.
inline constexpr auto words_by_letter = [] {
  std::array<const HintWord*, 32> words{};
  words.fill(&no_word);
  words['f' & 31] = &fps_word;
  words['g' & 31] = &gpu_word;
  words['s' & 31] = &shader_word;
  words['p' & 31] = &adapter_word;
  words['v' & 31] = &device_word;
  return words;
}();

// `word` stands around `at`, within [begin, end), in any letter case.
inline bool word_around(const char* begin, const char* at, const char* end, const HintWord& word) {
  if (static_cast<std::size_t>(at - begin) < word.offset) return false;
  const char* w = at - word.offset;
  const auto room = static_cast<std::size_t>(end - w);
  if (room < word.text.size) return false;
  if (room >= 16) return equals16_lowered(w, word.text.size, word.text);
  for (std::size_t i = 0; i < word.text.size; ++i)
    if (lower_byte(w[i]) != word.text.bytes[i]) return false;
  return true;
}

}  // namespace scan_detail

// The mark of the word whose hint is at `at`, when the whole word lies within [begin, end); 0 otherwise.
// Words hold no line end, so [begin, end) may span several lines: a word never reaches across one. Each
// hint's word comes from its first byte: the pair starts the word or stands at a known offset in it. An
// 's' starts "shader" or ends the "times" of "frame times:". Inline, as the drain calls it for every hint.
[[nodiscard]] inline std::uint8_t word_at(const char* begin, const char* at, const char* end) {
  using namespace scan_detail;
  if (*at == '=') return mark_value;
  const HintWord& word = *words_by_letter[fold(*at) & 31];
  if (word.text.size == 0) return 0;
  if (word_around(begin, at, end, word)) return word.mark;
  return word.mark == mark_shader && word_around(begin, at, end, frame_word) ? mark_frame : 0;
}

// Every byte of `text` is below 0x80.
[[nodiscard]] bool is_ascii(std::string_view text);

// `text` with its ASCII letters lowered, written to `out` (room for `text.size()` bytes).
void lower_ascii(std::string_view text, char* out);
// The same in whole blocks of sixteen, for text and `out` with room after them: up to 15 bytes past the
// text's end are read and written (their lowered bytes follow the text in `out`), and no tail is handled.
void lower_ascii_blocks(std::string_view text, char* out);

}  // namespace quillmere::managed
