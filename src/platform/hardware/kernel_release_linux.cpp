/*
 * Asks uname for the running kernel's release text and gives none when the call fails.
 */
#include <sys/utsname.h>

#include "platform/hardware/kernel_release.hpp"

namespace quillmere::platform::hardware {

std::optional<std::string> kernel_release() {
  struct utsname names {};
  if (::uname(&names) != 0) return std::nullopt;
  return std::string(names.release);
}

}  // namespace quillmere::platform::hardware
