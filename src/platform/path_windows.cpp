#include "platform/path_windows.hpp"

#include <array>

namespace quillmere::platform {
namespace {

// Below the folder limit (248) with room for a file name, so every path that could cross the plain form's
// limits takes the prefixed form.
constexpr std::size_t plain_form_limit = 240;

wchar_t ascii_upper(wchar_t c) {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

void use_backslashes(std::wstring& text) {
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
}

}  // namespace

std::wstring win32_path(const std::filesystem::path& path) {
  std::wstring text = path.native();
  use_backslashes(text);
  if (text.starts_with(LR"(\\?\)") || text.starts_with(LR"(\\.\)")) return text;
  if (text.size() < plain_form_limit) return text;
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return text;
  text = full.lexically_normal().native();
  use_backslashes(text);
  if (text.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + text.substr(2);
  return LR"(\\?\)" + text;
}

bool is_reserved_device_name(std::wstring_view component) {
  std::wstring_view stem = component.substr(0, component.find(L'.'));
  while (!stem.empty() && (stem.back() == L' ' || stem.back() == L'\t')) stem.remove_suffix(1);
  if (stem.size() != 3 && stem.size() != 4) return false;
  std::array<wchar_t, 4> up{};
  for (std::size_t i = 0; i < stem.size(); ++i) up[i] = ascii_upper(stem[i]);
  const std::wstring_view name(up.data(), stem.size());
  if (name == L"CON" || name == L"PRN" || name == L"AUX" || name == L"NUL") return true;
  if (name.size() != 4 || !(name.starts_with(L"COM") || name.starts_with(L"LPT"))) return false;
  // The superscript digits count as well: "COM¹" opens the first serial port.
  const wchar_t d = name[3];
  return (d >= L'0' && d <= L'9') || d == L'\u00b9' || d == L'\u00b2' || d == L'\u00b3';
}

bool has_reserved_component(const std::filesystem::path& path) {
  for (const auto& part : path.relative_path()) {
    if (is_reserved_device_name(part.native())) return true;
  }
  return false;
}

}  // namespace quillmere::platform
