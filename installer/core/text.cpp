/*
 * Parses, formats and compares short installer texts. The functions share no state; FormatSize
 * builds its number with Decimal, and EqualsIgnoringCase passes each pair of characters through
 * FoldAscii.
 */
#include "velkrin/text.hpp"

#include <limits>

namespace velkrin {

bool IsChineseLanguage(std::u16string_view id) {
  return id == u"2052";
}

uint64_t ParseRequiredKiB(std::u16string_view text) {
  if (text.empty()) return 0;
  uint64_t kib = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - u'0');
    if (kib > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 0;  // not a 64-bit number
    kib = kib * 10 + digit;
  }
  // The shift multiplies by 1024, so 2^54 - 1 KiB is the largest count that still fits in 64 bits.
  if (kib > (std::numeric_limits<uint64_t>::max() >> 10)) return std::numeric_limits<uint64_t>::max();
  return kib << 10;
}

Text Decimal(uint64_t value) {
  Text digits;
  // Testing after the first pass makes 0 come out as "0" and not as an empty text.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}

Text FormatSize(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 30)) return Decimal(bytes >> 30) + u" GB";
  return Decimal(bytes >> 20) + u" MB";
}

static char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

Text FromAscii(std::string_view ascii) {
  return Text(ascii.begin(), ascii.end());
}

}  // namespace velkrin
