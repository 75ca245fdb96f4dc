/*
 * Hands the locale variables, LANGUAGE first and LANG last, to the overload that takes a list.
 */
#include <cstdlib>

#include "platform/desktop/preferred_languages.hpp"

namespace quillmere::platform::desktop {
namespace {

std::string_view env(const char* name) {
  // An unset variable gives null, which a string_view must not be built from.
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace

std::vector<std::string> preferred_languages() {
  return preferred_languages({env("LANGUAGE"), env("LC_ALL"), env("LC_MESSAGES"), env("LANG")});
}

}  // namespace quillmere::platform::desktop
