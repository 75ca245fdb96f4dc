/*
 * Passes an address to GIO's default handler and turns a GError into a plain message; the graphics
 * settings call fails unconditionally.
 */
#include "platform/desktop/open_uri.hpp"

#include <gio/gio.h>

namespace quillmere::platform::desktop {

std::expected<void, std::string> open_uri(std::string_view uri) {
  // GIO wants a NUL-terminated string, which a view does not promise.
  const std::string text(uri);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "no handler";
  g_clear_error(&error);
  return std::unexpected(std::move(message));
}

std::expected<void, std::string> open_graphics_settings() {
  return std::unexpected(std::string("this system has no per-application graphics settings page"));
}

}  // namespace quillmere::platform::desktop
