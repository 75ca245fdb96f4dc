// Which files may be carried or kept by their extension.
#pragma once

#include <filesystem>

namespace quillmere::managed {

// With `program_files` set: false for program and script types (js exe dll asi sys com bat cmd ps1 msi lnk
// scr vbs lua, any letter case), true otherwise, a name without extension included. With it clear: true
// only for the setting and save types ini cfg xml sav json save.
[[nodiscard]] bool classify_file_extension(const std::filesystem::path& path, bool program_files);

}  // namespace quillmere::managed
