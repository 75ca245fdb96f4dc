/*
 * Looks through the render nodes until it finds one whose bound driver is not on the short
 * software-only list.
 */
#include "shell/rules/render_path.hpp"

#include <array>
#include <string_view>
#include <system_error>

namespace quillmere::shell::rules {

bool graphics_processor_present(const std::filesystem::path& drm_class) {
  constexpr std::array<std::string_view, 2> software_only = {"vgem", "vkms"};
  std::error_code ec;
  // If the directory cannot be opened, the iterator starts at its end and the answer is false.
  for (const auto& entry : std::filesystem::directory_iterator(drm_class, ec)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    std::error_code link_error;
    // The link's last part is the driver's name: a target ending in "drivers/i915" gives "i915".
    const auto driver = std::filesystem::read_symlink(entry.path() / "device" / "driver", link_error);
    if (link_error) continue;  // a node without a bound driver draws nothing
    const std::string name = driver.filename().string();
    bool software = false;
    for (std::string_view s : software_only) software = software || name == s;
    if (!software) return true;
  }
  return false;
}

}  // namespace quillmere::shell::rules
