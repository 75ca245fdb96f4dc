// Unicode lower-casing of UTF-8 text, for keys that must treat "É" and "é" as one: excluded folders and save
// locations. The platform's own tables do it (ICU's full mapping on Linux, the system's on Windows, whose
// file names are case-blind by the same tables). Invalid UTF-8 is read as U+FFFD and never fails the call.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::platform {

[[nodiscard]] std::string unicode_lower(std::string_view utf8);

}  // namespace quillmere::platform
