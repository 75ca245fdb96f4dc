#include "app/assembly.hpp"

#include "account/account_commands.hpp"
#include "catalog/catalog_commands.hpp"
#include "catalog/catalog_http.hpp"
#include "hardware/hardware_commands.hpp"
#include "managed/manager/manager.hpp"
#include "managed/transfer/transfer_commands.hpp"
#include "playtests/history_command.hpp"
#include "services/services_commands.hpp"
#include "shell/demo_version.hpp"
#include "shell/shutdown/exit_command.hpp"
#include "shell/utility/utility_commands.hpp"

namespace quillmere::app {

void register_states(shell::App& app) {
  // In their fixed order: AccountSession, LauncherHttp, Manager, UpdateOperation (each as its subsystem
  // lands).
  account::register_account_session(app);
  app.states().manage(catalog::make_launcher_http());
  managed::register_manager(app);
}

void define_commands(shell::CommandRouter& router) {
  shell::define_demo_version_command(router);
  catalog::define_catalog_commands(router);
  shell::utility::define_utility_commands(router);
  shell::shutdown::define_exit_command(router);
  managed::define_transfer_commands(router);
  account::define_account_commands(router);
  hardware::define_hardware_commands(router);
  playtests::define_playtests_commands(router);
  services::define_services_commands(router);
}

}  // namespace quillmere::app
