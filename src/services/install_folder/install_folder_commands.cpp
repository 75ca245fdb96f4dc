/*
 * Connects two bridge commands to the install-folder functions, turning the error enumeration into
 * code text on the way out.
 */
#include "services/install_folder/install_folder_commands.hpp"

#include "services/install_folder/install_directory.hpp"

namespace quillmere::services {

void define_install_folder_commands(bridge::CommandRouter& router) {
  router.define<bridge::commands::choose_and_create_install_directory>(
      [](bridge::App& app, bridge::Window& window, const std::optional<std::filesystem::path>& current_path,
         const std::optional<std::string>& title)
          -> std::expected<std::optional<InstallFolderResult>, std::string> {
        // The picker is looked up on each call, so it need not exist at registration. Without one
        // the command answers "create-failed" and creates nothing.
        auto* picker = app.states().find<bridge::FolderPicker>();
        if (!picker)
          return std::unexpected(std::string(install_folder_error_text(InstallFolderError::create_failed)));
        auto result = choose_and_create_install_directory(*picker, &window, current_path, title);
        if (!result) return std::unexpected(std::string(install_folder_error_text(result.error())));
        // A cancelled pick also passes here, as a success holding an empty optional.
        return std::move(*result);
      });
  router.define<bridge::commands::install_directory_free_bytes>(
      [](const std::filesystem::path& path) { return install_directory_free_bytes(path); });
}

}  // namespace quillmere::services
