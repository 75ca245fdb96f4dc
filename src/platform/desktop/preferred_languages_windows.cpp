/*
 * Asks Windows for the user's display languages in two calls, the first for the length and the
 * second for the names, then passes the raw list to the shared splitter. If either call fails, the
 * result is empty.
 */
#include <windows.h>

#include "platform/desktop/preferred_languages.hpp"

namespace quillmere::platform::desktop {

std::vector<std::string> preferred_languages() {
  ULONG count = 0;
  ULONG length = 0;
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &length)) return {};
  std::wstring names(length, L'\0');
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, length ? names.data() : nullptr, &length))
    return {};
  // The list may have shrunk since the length was asked for, so the unused tail is cut off.
  names.resize(std::min<std::size_t>(length, names.size()));
  // wchar_t is a UTF-16 unit on Windows.
  return split_language_names(
      std::u16string_view(reinterpret_cast<const char16_t*>(names.data()), names.size()));
}

}  // namespace quillmere::platform::desktop
