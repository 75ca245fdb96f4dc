#include "app/assembly.hpp"

#include "shell/demo_version.hpp"
#include "shell/utility/utility_commands.hpp"

namespace quillmere::app {

void register_states(shell::App& app) {
  (void)app;  // each subsystem's state joins here, in order: AccountSession, LauncherHttp, Manager, UpdateOperation
}

void define_commands(shell::CommandRouter& router) {
  shell::define_demo_version_command(router);
  shell::utility::define_utility_commands(router);
}

}  // namespace quillmere::app
