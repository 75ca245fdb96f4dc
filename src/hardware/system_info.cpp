/*
 * Names the operating system and its version. On Linux the kernel release text is searched by
 * version_from_text; on Windows windows_version_text supplies the version directly.
 */
#include "hardware/system_info.hpp"

#ifdef _WIN32
#include "hardware/windows_inventory.hpp"
#else
#include "platform/hardware/kernel_release.hpp"
#endif

namespace quillmere::hardware {
namespace {

bool run_char(char c) {
  return (c >= '0' && c <= '9') || c == '.';
}

// Two full stops are the minimum, so "5.10" is refused, and so is an empty run.
bool is_version(std::string_view run) {
  std::size_t stops = 0;
  for (char c : run) stops += c == '.';
  if (stops < 2) return false;
  return !run.starts_with('.') && !run.ends_with('.') && run.find("..") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> version_from_text(std::string_view text) {
  std::size_t i = 0;
  // The end position is visited too, with an empty run that is refused; j + 1 then ends the loop.
  while (i <= text.size()) {
    std::size_t j = i;
    while (j < text.size() && run_char(text[j])) ++j;
    if (is_version(text.substr(i, j - i))) return std::string(text.substr(i, j - i));
    i = j + 1;
  }
  return std::nullopt;
}

SystemInfo system_info_task() {
#ifdef _WIN32
  return SystemInfo{.platform = "Windows", .version = windows_version_text(), .arch = "x64"};
#else
  SystemInfo info{.platform = "Linux", .version = std::nullopt, .arch = "x64"};
  if (const auto release = platform::hardware::kernel_release()) info.version = version_from_text(*release);
  return info;
#endif
}

}  // namespace quillmere::hardware
