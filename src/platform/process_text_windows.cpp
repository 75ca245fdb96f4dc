#include <windows.h>

#include <shellapi.h>

#include "platform/process_text.hpp"
#include "platform/wide_windows.hpp"

namespace quillmere::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  int count = 0;
  if (wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) out.push_back(from_wide(words[i]));
    ::LocalFree(words);
    if (count == argc) return out;
    out.clear();
  }
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

std::optional<std::string> environment_variable(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos)
    return std::nullopt;
  const std::wstring wide_name = to_wide(name);
  if (wide_name.empty()) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // Zero is an empty value when no error is set, else an unset (or unreadable) variable.
    if (n == 0) return ::GetLastError() == ERROR_SUCCESS ? std::optional<std::string>(std::string()) : std::nullopt;
    if (n < value.size()) {
      value.resize(n);
      return from_wide(value);
    }
    value.resize(n);  // n counts the closing NUL when the buffer was too small
  }
}

}  // namespace quillmere::platform
