#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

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

}  // namespace quillmere::platform
