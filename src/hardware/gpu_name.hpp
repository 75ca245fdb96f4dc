// The graphics-card name a line of text speaks of, in one comparable form ("RTX 4070 TI SUPER"): the form a
// game's log line, an adapter name and a score-reference name are all compared in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::hardware {

// `line` is already in lower case. None unless the line holds one of the GPU markers and a known brand
// followed by a 3- or 4-digit model.
[[nodiscard]] std::optional<std::string> gpu_name_from_line(std::string_view line);

}  // namespace quillmere::hardware
