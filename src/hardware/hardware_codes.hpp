// The failure codes of the hardware check and the system information.
#pragma once

#include <array>
#include <string_view>

namespace quillmere::hardware::codes {

inline constexpr std::string_view inventory_failed = "hardware-inventory-failed";
inline constexpr std::string_view probe_failed = "hardware-probe-failed";
inline constexpr std::string_view system_info_unavailable = "system-info-unavailable";

inline constexpr std::array all = {inventory_failed, probe_failed, system_info_unavailable};

}  // namespace quillmere::hardware::codes
