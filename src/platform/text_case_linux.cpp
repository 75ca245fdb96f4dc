/*
 * Lower-cases by way of UTF-16, the form ICU's case mapping works on, and falls back to the ASCII
 * routine on the original text if a step fails.
 */
#include "platform/text_case.hpp"

#include <unicode/ustring.h>

#include "text/ascii.hpp"

namespace quillmere::platform {

std::string unicode_lower(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_length = 0;
  // UTF-8 never decodes to more UTF-16 units than it has bytes ("é" is two bytes, one unit); the
  // extra unit leaves room for the terminator.
  std::u16string wide(text.size() + 1, u'\0');
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return text::ascii_lower(text);
  wide.resize(static_cast<std::size_t>(wide_length));
  // Full lower-casing may lengthen the text (U+0130 becomes two units).
  std::u16string lower(wide.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  const int32_t lower_length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                                            static_cast<int32_t>(wide.size()), "", &status);
  if (U_FAILURE(status)) return text::ascii_lower(text);
  lower.resize(static_cast<std::size_t>(lower_length));
  // One UTF-16 unit takes at most three bytes, and a surrogate pair four for its two units.
  std::string out(lower.size() * 3 + 1, '\0');
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(),
              static_cast<int32_t>(lower.size()), &status);
  if (U_FAILURE(status)) return text::ascii_lower(text);
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

}  // namespace quillmere::platform
