/*
 * Draws system bytes in blocks of 64 and maps the accepted ones to letters and digits; a count of
 * zero draws none.
 */
#include <string_view>

#include "platform/random.hpp"

namespace quillmere::platform {

std::string random_alphanumeric(std::size_t count) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(count);
  std::byte b[64];
  while (out.size() < count) {
    random_bytes(b);
    for (std::byte x : b) {
      const auto v = static_cast<unsigned>(x);
      if (v >= 248) continue;  // 248 = 4 * 62: rejecting the rest keeps every character equally likely
      // Byte 61 gives '9' and byte 62 wraps round to 'A'.
      out.push_back(alphabet[v % alphabet.size()]);
      if (out.size() == count) break;
    }
  }
  return out;
}

}  // namespace quillmere::platform
