#include <windows.h>
// The shell's folder calls need the base types above.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/local_drives.hpp"
#include "platform/wide_windows.hpp"

namespace quillmere::platform {

// The fixed drives by letter ("C:\"), in letter order. Removable, network, optical and RAM drives are left
// out; the table folder of the Linux form has no meaning here.
std::vector<std::string> local_drive_roots(const std::filesystem::path&) {
  std::vector<std::string> roots;
  const DWORD letters = ::GetLogicalDrives();
  for (int i = 0; i < 26 && roots.size() < max_local_drives; ++i) {
    if (!(letters & (DWORD{1} << i))) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
    if (::GetDriveTypeW(root) != DRIVE_FIXED) continue;
    roots.push_back(std::string{static_cast<char>('A' + i), ':', '\\'});
  }
  return roots;
}

// The user's profile folder (FOLDERID_Profile), as the real folder it names, as text ending in '\'.
std::optional<std::string> home_search_root() {
  PWSTR text = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &text);
  std::filesystem::path home;
  if (SUCCEEDED(result) && text != nullptr) home = text;
  ::CoTaskMemFree(text);
  if (home.empty() || !home.is_absolute()) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(home, ec);
  if (ec || !std::filesystem::is_directory(real, ec)) return std::nullopt;
  std::string out = from_wide(real.native());
  if (!out.ends_with('\\')) out.push_back('\\');
  return out;
}

}  // namespace quillmere::platform
