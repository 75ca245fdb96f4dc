#include "app/program.hpp"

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
  shell::Termination termination{[&app] { return begin_termination(app); },
                                 [&app] { wait_for_termination(app); }};
  // The core lives as long as the process: the event loop ends the process from inside.
  return shell::run(argc, argv, std::move(host), app, (*core).release()->router, std::move(termination));
}

}  // namespace quillmere::app
