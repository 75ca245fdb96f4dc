// The failure codes of the shell's commands: the window commands, the utility commands and the exit.
#pragma once

#include <array>
#include <string_view>

namespace quillmere::bridge::shell_codes {

// A command that returns one of these constants as its error sends the page exactly this text as a
// JSON string, so changing a value changes what the page receives.
inline constexpr std::string_view window_operation_failed = "window-operation-failed";
inline constexpr std::string_view monitor_unavailable = "monitor-unavailable";
inline constexpr std::string_view invalid_window_preset = "invalid-window-preset";
inline constexpr std::string_view invalid_project_url = "invalid-project-url";
inline constexpr std::string_view open_project_url_failed = "open-project-url-failed";
inline constexpr std::string_view open_graphics_settings_failed = "open-graphics-settings-failed";
inline constexpr std::string_view managed_build_active = "managed-build-active";

// The element type and the size, 7, are deduced from the list. A new constant is not picked up by
// itself; it has to be added here too.
inline constexpr std::array all = {
    window_operation_failed, monitor_unavailable,           invalid_window_preset, invalid_project_url,
    open_project_url_failed, open_graphics_settings_failed, managed_build_active};

}  // namespace quillmere::bridge::shell_codes
