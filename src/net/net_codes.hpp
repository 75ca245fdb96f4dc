// The failure codes of a request to a server, shared by every caller of the HTTPS client.
#pragma once

#include <array>
#include <string_view>

namespace quillmere::net::codes {

inline constexpr std::string_view timeout = "timeout";
inline constexpr std::string_view network_unavailable = "network-unavailable";
inline constexpr std::string_view invalid_response = "invalid-response";

inline constexpr std::array all = {timeout, network_unavailable, invalid_response};

}  // namespace quillmere::net::codes
