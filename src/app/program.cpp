#include "app/program.hpp"

#include "account/account_commands.hpp"
#include "app/start.hpp"
#include "shell/folder_chooser.hpp"
#include "shell/launcher_shell.hpp"
#include "shell/run.hpp"

namespace quillmere::app {

int run_program(int argc, char** argv) {
  auto host = shell::make_gui_host();
  auto core = start_core(host, shell::make_folder_chooser());
  if (!core) shell::fail_start("run Quillmere: setup failed: " + core.error());
  bridge::App& app = (*core)->app;
  // A finished sign-in in the player's browser brings the launcher's window back to the front.
  app.states().manage(std::make_shared<account::SignInDesktop>(
      account::SignInDesktop{nullptr, [host_ptr = host.get()] { host_ptr->bring_forward(); }}));
  shell::Termination termination{[&app] { return begin_termination(app); },
                                 [&app] { wait_for_termination(app); }};
  // The core lives as long as the process: the event loop ends the process from inside.
  return shell::run(argc, argv, std::move(host), app, (*core).release()->router, std::move(termination));
}

}  // namespace quillmere::app
