// The failure codes of the self-update check and install ("managed-build-active" is the shell's, in
// bridge/shell_codes.hpp).
#pragma once

#include <array>
#include <string_view>

namespace quillmere::services::update_codes {

inline constexpr std::string_view config_invalid = "update-config-invalid";
inline constexpr std::string_view unreachable = "update-unreachable";
inline constexpr std::string_view signature_invalid = "update-signature-invalid";
inline constexpr std::string_view unavailable = "update-unavailable";
inline constexpr std::string_view changed = "update-changed";
inline constexpr std::string_view in_progress = "update-in-progress";
inline constexpr std::string_view install_failed = "update-install-failed";

inline constexpr std::array all = {config_invalid, unreachable, signature_invalid, unavailable,
                                   changed,        in_progress, install_failed};

}  // namespace quillmere::services::update_codes
