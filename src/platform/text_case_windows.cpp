#include "platform/text_case.hpp"

#include <windows.h>

#include "platform/wide_windows.hpp"

namespace quillmere::platform {

std::string unicode_lower(std::string_view text) {
  if (text.empty()) return {};
  const std::wstring wide = to_wide(text);
  // The invariant culture's linguistic casing: the mapping the system's own case-blind names use, without a
  // user locale's exceptions (the Turkish dotless i).
  const DWORD flags = LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING;
  const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, wide.data(), static_cast<int>(wide.size()),
                                 nullptr, 0, nullptr, nullptr, 0);
  if (size <= 0) return from_wide(wide);
  std::wstring lower(static_cast<std::size_t>(size), L'\0');
  const int written = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, wide.data(), static_cast<int>(wide.size()),
                                    lower.data(), size, nullptr, nullptr, 0);
  if (written <= 0) return from_wide(wide);
  lower.resize(static_cast<std::size_t>(written));
  return from_wide(lower);
}

}  // namespace quillmere::platform
