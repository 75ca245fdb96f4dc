// Hands an address to the desktop's default handler for its scheme (the browser for https). The address is
// passed to the system's opener (GIO, or the Windows shell's ShellExecuteEx) as one argument, never through a
// command interpreter, so no character in it can run anything.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::platform::desktop {

[[nodiscard]] std::expected<void, std::string> open_uri(std::string_view uri);

// Shows a folder with the desktop's default handler for folders: on Linux through its file:// address, on
// Windows by handing the shell the path itself (the shell reads the percent-encoded bytes of a file://
// address in the narrow code page, so a name beyond it would not survive the address).
[[nodiscard]] std::expected<void, std::string> open_folder(const std::filesystem::path& folder);

// Starts `program` with the address as its one argument, detached, without a shell; succeeds once the
// program has started. For a test runner that names the browser to use; the program always uses the default.
[[nodiscard]] std::expected<void, std::string> open_uri_with(const std::string& program,
                                                             std::string_view uri);

// Opens the system's graphics settings page, where the user picks the graphics adapter for a program. Linux
// has no such page, so this always fails; the caller answers its own failure code.
[[nodiscard]] std::expected<void, std::string> open_graphics_settings();

}  // namespace quillmere::platform::desktop
