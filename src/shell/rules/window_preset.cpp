/*
 * Turns a preset name and a monitor's work area into a window size and a centred position. The
 * fill preset takes the work area as it is; a numbered one is scaled for the monitor, then
 * narrowed until its 16:9 height fits too. An unknown name gives an error instead of a placement.
 */
#include "shell/rules/window_preset.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmere::shell::rules {
namespace {

constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();

// s × N rounded half away from zero, kept inside 0..u32 max; not a number counts as 0.
std::uint32_t scaled_width(double scale, std::uint32_t n) {
  const double r = std::round(scale * static_cast<double>(n));
  if (std::isnan(r) || r <= 0) return 0;
  if (r >= static_cast<double>(u32_max)) return static_cast<std::uint32_t>(u32_max);
  return static_cast<std::uint32_t>(r);
}

}  // namespace

std::expected<Placement, PresetError> preset_placement(std::string_view preset, const MonitorInfo& monitor) {
  const WorkArea& area = monitor.work_area;
  Placement p;
  if (preset == "fill") {
    p.width = area.width;
    p.height = area.height;
  } else if (preset == "1280" || preset == "1440") {
    const std::uint32_t n = preset == "1280" ? 1280 : 1440;
    // At scale 1.5 on a 1366 × 728 area, preset 1440 wants 2160, but 16 × 728 / 9 allows only
    // 1294; the height becomes 727.
    const std::uint64_t widest_16_9 = std::min<std::uint64_t>(16ull * area.height, u32_max) / 9;
    const std::uint64_t w =
        std::min<std::uint64_t>({scaled_width(monitor.scale, n), area.width, widest_16_9});
    p.width = static_cast<std::uint32_t>(w);
    p.height = static_cast<std::uint32_t>(9 * w / 16);
  } else {
    return std::unexpected(PresetError::invalid_preset);
  }
  // The odd pixel goes to the right and bottom margins.
  p.x = static_cast<std::int64_t>(area.x) + (static_cast<std::int64_t>(area.width) - p.width) / 2;
  p.y = static_cast<std::int64_t>(area.y) + (static_cast<std::int64_t>(area.height) - p.height) / 2;
  return p;
}

}  // namespace quillmere::shell::rules
