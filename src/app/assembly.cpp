/*
 * Fills the application's shared state store and hands the command router to each subsystem in
 * turn. The two functions hold no logic of their own: a subsystem supplies its state or its
 * command bodies through one call here, so a new one takes part only once its call is added.
 */
#include "app/assembly.hpp"

#include "account/account_commands.hpp"
#include "app/shutdown/exit_command.hpp"
#include "catalog/catalog_commands.hpp"
#include "hardware/hardware_commands.hpp"
#include "managed/folders/game_folder_commands.hpp"
#include "managed/install/install_commands.hpp"
#include "managed/manager/manager.hpp"
#include "managed/manual/manual_commands.hpp"
#include "managed/saves/save_commands.hpp"
#include "managed/sessions/session_commands.hpp"
#include "managed/state/demo_version.hpp"
#include "managed/transfer/transfer_commands.hpp"
#include "net/launcher_http.hpp"
#include "playtests/history_command.hpp"
#include "services/install_folder/install_folder_commands.hpp"
#include "services/telemetry/telemetry_commands.hpp"
#include "services/update/update_commands.hpp"
#include "shell/utility/utility_commands.hpp"

namespace quillmere::app {

void register_states(bridge::App& app) {
  // In their fixed order: AccountSession, LauncherHttp, Manager, UpdateOperation (each as its subsystem
  // lands).
  account::register_account_session(app);
  // The HTTP client is put into the store directly, while the other states are registered by their
  // own subsystems.
  app.states().manage(net::make_launcher_http());
  managed::register_manager(app);
  services::register_update_operation(app);
}

// Attaches bodies only. The names and argument types that the page's contract is generated from
// come from the bridge's command catalogue, so a new command needs its entry there as well.
void define_commands(bridge::CommandRouter& router) {
  managed::define_demo_version_command(router);
  catalog::define_catalog_commands(router);
  shell::utility::define_utility_commands(router);
  shutdown::define_exit_command(router);
  managed::define_transfer_commands(router);
  managed::define_game_folder_commands(router);
  managed::define_install_commands(router);
  managed::define_manual_commands(router);
  managed::define_save_commands(router);
  managed::define_session_commands(router);
  account::define_account_commands(router);
  hardware::define_hardware_commands(router);
  playtests::define_playtests_commands(router);
  services::define_telemetry_commands(router);
  services::define_update_commands(router);
  services::define_install_folder_commands(router);
}

}  // namespace quillmere::app
