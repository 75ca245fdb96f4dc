#include <windows.h>

#include "platform/foreground_window.hpp"
#include "platform/wide_windows.hpp"

namespace quillmere::platform {

namespace {

class DesktopForegroundWindow final : public ForegroundWindow {
 public:
  std::optional<std::string> title_of(int pid) override {
    const HWND window = ::GetForegroundWindow();
    if (!window) return std::nullopt;
    DWORD owner = 0;
    if (::GetWindowThreadProcessId(window, &owner) == 0 || owner != static_cast<DWORD>(pid))
      return std::nullopt;
    // A title of 511 units or more may have been cut: it is not read as a title at all.
    wchar_t text[512];
    const int length = ::GetWindowTextW(window, text, 512);
    if (length < 1 || length > 510) return std::nullopt;
    return from_wide(std::wstring_view(text, static_cast<std::size_t>(length)));
  }
};

}  // namespace

std::unique_ptr<ForegroundWindow> open_foreground_window() {
  return std::make_unique<DesktopForegroundWindow>();
}

}  // namespace quillmere::platform
