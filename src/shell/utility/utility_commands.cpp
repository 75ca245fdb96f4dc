/*
 * Registers three commands with the router, each a thin handler over a platform call. The two that
 * open something turn a failure into a fixed code from shell_codes, so the caller gets a code and
 * not a system message.
 */
#include "shell/utility/utility_commands.hpp"
#include "bridge/shell_codes.hpp"

#include "platform/desktop/open_uri.hpp"
#include "platform/desktop/preferred_languages.hpp"
#include "url/project_url.hpp"

namespace quillmere::shell::utility {

void define_utility_commands(CommandRouter& router) {
  router.define<bridge::commands::get_preferred_languages>(
      [] { return platform::desktop::preferred_languages(); });

  router.define<bridge::commands::open_github_project_page>(
      [](bridge::App&, std::string url) -> std::expected<void, std::string> {
        auto parsed = url::parse_project_url(url);
        if (!parsed) return std::unexpected(std::string(bridge::shell_codes::invalid_project_url));
        // Opens the normalized form that the parser produced, not the string the caller passed;
        // text the parser refuses has already returned above.
        if (!platform::desktop::open_uri(parsed->normalized))
          return std::unexpected(std::string(bridge::shell_codes::open_project_url_failed));
        return {};
      });

  router.define<bridge::commands::open_windows_graphics_settings>(
      [](bridge::App&) -> std::expected<void, std::string> {
        if (!platform::desktop::open_graphics_settings()) {
          return std::unexpected(std::string(bridge::shell_codes::open_graphics_settings_failed));
        }
        return {};
      });
}

}  // namespace quillmere::shell::utility
