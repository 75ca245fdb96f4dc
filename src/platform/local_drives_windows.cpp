#include <windows.h>

#include "platform/local_drives.hpp"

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

}  // namespace quillmere::platform
