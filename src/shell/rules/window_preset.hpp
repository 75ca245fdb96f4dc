// The window-size presets of the page's own title bar: a 16:9 window sized for the monitor's work area and
// centred in it. Pure arithmetic on physical pixels, so the odd cases (fractional scales, small screens,
// monitors left of the primary one) are testable without a display.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace quillmere::shell::rules {

struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct MonitorInfo {
  WorkArea work_area;
  double scale = 1.0;
};

struct Placement {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t x = 0;  // wide enough for a work area near the end of the signed range
  std::int64_t y = 0;
};

enum class PresetError : std::uint8_t { invalid_preset };

// "fill", "1280" or "1440", compared byte for byte.
[[nodiscard]] std::expected<Placement, PresetError> preset_placement(std::string_view preset,
                                                                     const MonitorInfo& monitor);

}  // namespace quillmere::shell::rules
