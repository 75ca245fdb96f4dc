#include <windows.h>
// The generator's header needs the base types above.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "platform/random.hpp"

namespace quillmere::platform {

void random_bytes(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), chunk,
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) std::abort();  // no system generator at all: nothing sensible can go on
    done += chunk;
  }
}

}  // namespace quillmere::platform
