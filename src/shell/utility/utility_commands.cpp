#include "shell/utility/utility_commands.hpp"
#include "shell/rules/shell_codes.hpp"

#include "platform/desktop/open_uri.hpp"
#include "platform/desktop/preferred_languages.hpp"
#include "shell/rules/project_url.hpp"

namespace quillmere::shell::utility {

void define_utility_commands(CommandRouter& router) {
  router.define<bridge::commands::get_preferred_languages>(
      [] { return platform::desktop::preferred_languages(); });

  router.define<bridge::commands::open_github_project_page>(
      [](bridge::App&, std::string url) -> std::expected<void, std::string> {
        auto parsed = rules::parse_project_url(url);
        if (!parsed) return std::unexpected(std::string(codes::invalid_project_url));
        if (!platform::desktop::open_uri(parsed->normalized))
          return std::unexpected(std::string(codes::open_project_url_failed));
        return {};
      });

  router.define<bridge::commands::open_windows_graphics_settings>(
      [](bridge::App&) -> std::expected<void, std::string> {
        if (!platform::desktop::open_graphics_settings()) {
          return std::unexpected(std::string(codes::open_graphics_settings_failed));
        }
        return {};
      });
}

}  // namespace quillmere::shell::utility
