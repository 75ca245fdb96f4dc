// Hands an address to the desktop's default handler for its scheme (the browser for https). The address is
// passed to GIO as one argument, never through a shell, so no character in it can run anything.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quillmere::platform::desktop {

[[nodiscard]] std::expected<void, std::string> open_uri(std::string_view uri);

// Opens the desktop's display settings, the nearest thing to a per-application graphics-adapter page. Linux
// has no such page, so this always fails; the caller answers its own failure code.
[[nodiscard]] std::expected<void, std::string> open_graphics_settings();

}  // namespace quillmere::platform::desktop
