// UTF-8 and the system's UTF-16 text, for the Windows layers only. An invalid sequence on either side becomes
// U+FFFD, so a broken name or title still converts instead of failing the call it came with.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::platform {

[[nodiscard]] std::wstring to_wide(std::string_view text);
[[nodiscard]] std::string from_wide(std::wstring_view text);

}  // namespace quillmere::platform
