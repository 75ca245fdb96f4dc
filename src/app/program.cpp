#include "app/program.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "account/account_commands.hpp"
#include "app/start.hpp"
#include "shell/folder_chooser.hpp"
#include "shell/launcher_shell.hpp"
#include "shell/run.hpp"

namespace quillmere::app {
namespace {

// A test build takes the runner's service origin and download-host mapping, so a window test can point the
// program at the fake service; a release build starts with none.
StartOptions test_start_options(int argc, char** argv) {
  std::vector<std::string> given{"quillmere"};
  for (std::string_view name : {"--service-origin", "--map-download-hosts"}) {
    if (auto value = shell::test_switch_value(argc, argv, name)) {
      given.emplace_back(name);
      given.push_back(std::move(*value));
    }
  }
  std::vector<char*> args;
  for (std::string& arg : given) args.push_back(arg.data());
  auto options = parse_start_options(static_cast<int>(args.size()), args.data());
  if (!options) shell::fail_start("run Quillmere: " + options.error());
  return std::move(*options);
}

}  // namespace

int run_program(int argc, char** argv) {
  auto host = shell::make_gui_host();
  auto core = start_core(host, shell::make_folder_chooser(), test_start_options(argc, argv));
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
