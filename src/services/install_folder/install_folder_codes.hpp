// The failure codes of the install folder's creation.
#pragma once

#include <array>
#include <string_view>

namespace quillmere::services::install_folder_codes {

// install_folder_error_text picks one of these for each InstallFolderError value.
inline constexpr std::string_view invalid_location = "invalid-location";
inline constexpr std::string_view already_exists = "already-exists";
inline constexpr std::string_view permission_denied = "permission-denied";
inline constexpr std::string_view create_failed = "create-failed";

// The array's size follows from this list, which is kept by hand: a new code has to be added here
// too.
inline constexpr std::array all = {invalid_location, already_exists, permission_denied, create_failed};

}  // namespace quillmere::services::install_folder_codes
