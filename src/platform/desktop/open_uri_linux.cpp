#include "platform/desktop/open_uri.hpp"

#include <gio/gio.h>

#include "text/percent.hpp"

namespace quillmere::platform::desktop {

std::expected<void, std::string> open_uri(std::string_view uri) {
  const std::string text(uri);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "no handler";
  g_clear_error(&error);
  return std::unexpected(std::move(message));
}

std::expected<void, std::string> open_folder(const std::filesystem::path& folder) {
  // "file://" and the path with every byte outside the unreserved set and '/' percent-encoded.
  return open_uri("file://" + text::percent_encode(folder.native(), [](unsigned char c) {
                    return text::is_unreserved(c) || c == '/';
                  }));
}

std::expected<void, std::string> open_uri_with(const std::string& program, std::string_view uri) {
  const std::string text(uri);
  gchar* argv[] = {const_cast<gchar*>(program.c_str()), const_cast<gchar*>(text.c_str()), nullptr};
  GError* error = nullptr;
  // Without a pid wanted GLib starts the program through an intermediate child, so nothing is left to reap;
  // without G_SPAWN_LEAVE_DESCRIPTORS_OPEN it inherits only its standard streams.
  if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) return {};
  std::string message = error ? error->message : "cannot start";
  g_clear_error(&error);
  return std::unexpected(std::move(message));
}

std::expected<void, std::string> open_graphics_settings() {
  return std::unexpected(std::string("this system has no per-application graphics settings page"));
}

}  // namespace quillmere::platform::desktop
