#include <windows.h>
// The shell's calls need the base types above.
#include <objbase.h>
#include <shellapi.h>

#include "platform/command_line.hpp"
#include "platform/desktop/open_uri.hpp"
#include "platform/error_windows.hpp"
#include "platform/wide_windows.hpp"

namespace quillmere::platform::desktop {
namespace {

std::string message_of(DWORD error) {
  return win_error(error).message();
}

// Scheme handlers may be shell extensions that want a single-threaded apartment on the calling thread.
class ComApartment {
 public:
  ComApartment()
      : initialised_(
            SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComApartment() {
    if (initialised_) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialised_;
};

std::expected<void, std::string> shell_open(const std::wstring& target) {
  ComApartment apartment;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No verb: the handler's default action. NOASYNC: the call has handed the address over when it returns,
  // and no error box is shown by the shell.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (::ShellExecuteExW(&info)) return {};
  return std::unexpected(message_of(::GetLastError()));
}

}  // namespace

std::expected<void, std::string> open_uri(std::string_view uri) {
  if (uri.find('\0') != std::string_view::npos) return std::unexpected(std::string("address holds a NUL"));
  return shell_open(to_wide(uri));
}

std::expected<void, std::string> open_folder(const std::filesystem::path& folder) {
  // Backslashes only, the form the shell parses a folder's path in.
  std::wstring target = folder.native();
  for (wchar_t& c : target) {
    if (c == L'/') c = L'\\';
  }
  return shell_open(target);
}

std::expected<void, std::string> open_uri_with(const std::string& program, std::string_view uri) {
  const std::string argument(uri);
  auto line = windows_command_line(program, std::span(&argument, 1));
  if (!line) return std::unexpected(std::string("cannot pass the address to the program"));
  std::wstring command = to_wide(*line);
  const std::wstring application = to_wide(program);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Nothing of ours is inherited, and the program runs on by itself: its handles are closed at once.
  if (!::CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr, &startup, &process)) {
    return std::unexpected(message_of(::GetLastError()));
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

std::expected<void, std::string> open_graphics_settings() {
  return open_uri("ms-settings:display-advancedgraphics");
}

}  // namespace quillmere::platform::desktop
