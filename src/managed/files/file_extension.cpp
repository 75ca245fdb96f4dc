/*
 * Decides by a file's last extension whether it may pass, using a list of refused types in one
 * mode and a list of kept types in the other.
 */
#include "managed/files/file_extension.hpp"

#include <array>
#include <string>
#include <string_view>

namespace quillmere::managed {

bool classify_file_extension(const std::filesystem::path& path, bool program_files) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // Only the text after the last dot counts: "Game.Old.INI" gives "INI", lowered below. Without a
  // dot the extension is empty, which is in neither list.
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (program_files) {
    static constexpr std::array<std::string_view, 14> refused = {
        "js", "exe", "dll", "asi", "sys", "com", "bat", "cmd", "ps1", "msi", "lnk", "scr", "vbs", "lua"};
    for (auto e : refused) {
      if (extension == e) return false;
    }
    return true;
  }
  static constexpr std::array<std::string_view, 6> kept = {"ini", "cfg", "xml", "sav", "json", "save"};
  for (auto e : kept) {
    if (extension == e) return true;
  }
  return false;
}

}  // namespace quillmere::managed
