#include "platform/hardware/display_adapters.hpp"

namespace quillmere::platform::hardware {

std::expected<std::vector<AdapterAnswers>, std::error_code> read_display_adapters() {
  // The adapters come from the PCI bus on Linux; there is no display interface to walk.
  return std::unexpected(std::make_error_code(std::errc::function_not_supported));
}

}  // namespace quillmere::platform::hardware
