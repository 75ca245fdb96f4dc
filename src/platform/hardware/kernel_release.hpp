// The running kernel's release text, such as "6.1.0-18-amd64".
#pragma once

#include <optional>
#include <string>

namespace quillmere::platform::hardware {

[[nodiscard]] std::optional<std::string> kernel_release();

}  // namespace quillmere::platform::hardware
