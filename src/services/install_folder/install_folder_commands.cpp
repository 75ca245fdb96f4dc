#include "services/install_folder/install_folder_commands.hpp"

#include "services/install_folder/install_directory.hpp"

namespace quillmere::services {

void define_install_folder_commands(bridge::CommandRouter& router) {
  router.define<bridge::commands::install_directory_free_bytes>(
      [](const std::filesystem::path& path) { return install_directory_free_bytes(path); });
}

}  // namespace quillmere::services
