// The failure code of usage-telemetry forwarding.
#pragma once

#include <array>
#include <string_view>

namespace quillmere::services::telemetry_codes {

inline constexpr std::string_view unavailable = "telemetry-unavailable";

inline constexpr std::array all = {unavailable};

}  // namespace quillmere::services::telemetry_codes
