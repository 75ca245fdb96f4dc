// The name of an archive entry as the extraction checks it.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::managed::zip {

// The raw name bytes as text: taken as UTF-8 when they are valid UTF-8, otherwise read as code page 437
// (the zip format's original character set) and converted to UTF-8.
[[nodiscard]] std::string decode_entry_name(std::string_view raw);

}  // namespace quillmere::managed::zip
