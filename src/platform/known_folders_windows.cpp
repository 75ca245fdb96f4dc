#include <windows.h>
// The shell's folder calls need the base types above; the folder ids are defined here, not taken from a
// library of ids.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/known_folders.hpp"

namespace quillmere::platform {
namespace {

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR text = nullptr;
  // KF_FLAG_DONT_VERIFY: a folder that was never created is still named, not an error.
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &text);
  std::filesystem::path path;
  if (SUCCEEDED(result) && text != nullptr) path = text;
  ::CoTaskMemFree(text);
  return path;
}

}  // namespace

KnownFolders known_folders() {
  KnownFolders folders;
  folders.local_data = known_folder(FOLDERID_LocalAppData);
  folders.roaming_data = known_folder(FOLDERID_RoamingAppData);
  folders.downloads = known_folder(FOLDERID_Downloads);
  return folders;
}

}  // namespace quillmere::platform
