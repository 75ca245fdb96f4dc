// The score reference document as compiled into the program.
#pragma once

#include <string_view>

namespace quillmere::hardware {

[[nodiscard]] std::string_view score_reference_document();

}  // namespace quillmere::hardware
