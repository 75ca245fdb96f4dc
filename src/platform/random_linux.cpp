#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/random.hpp"

namespace quillmere::platform {

void random_bytes(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no entropy source at all: nothing sensible can go on
    }
    done += static_cast<std::size_t>(n);
  }
}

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
      out.push_back(alphabet[v % alphabet.size()]);
      if (out.size() == count) break;
    }
  }
  return out;
}

}  // namespace quillmere::platform
