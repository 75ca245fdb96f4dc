/*
 * Starts the desktop shell around a core that is already running, then hands the thread to the GTK
 * main loop. run() fixes the display backend, registers the window commands, builds the
 * application context on a separate thread and waits for it, and only then opens the display and
 * sets up the shell. A step that fails goes through fail_start, which ends the process, so later
 * steps can count on the earlier ones.
 */
#include "shell/run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "config/config.hpp"
#include "shell/launcher_shell.hpp"
#include "shell/window_commands.hpp"

namespace quillmere::shell {

using bridge::App;
using bridge::CommandRouter;

namespace {

[[noreturn]] void fatal(const std::string& message) {
  fail_start(message);
}

struct ContextJob {
  std::expected<shell::AppContext, std::string> result = std::unexpected(std::string("not built"));
};

// std::thread cannot choose its stack size, and the context is built with room to spare.
shell::AppContext build_context_on_own_thread() {
  constexpr std::size_t stack_size = 8 * 1024 * 1024;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The pthread calls return their error number instead of setting errno, so rc is what strerror
  // gets below.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  ContextJob job;
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
          pthread_setname_np(pthread_self(), "app-context");
          static_cast<ContextJob*>(data)->result = shell::build_app_context();
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // The thread writes its result into job on this stack, so the function may not return before the
  // join.
  pthread_join(thread, nullptr);
  if (!job.result) fatal("the generated application context failed during creation: " + job.result.error());
  return std::move(*job.result);
}

// Only test builds take switches (WebDriver automation, the benchmark's paint report); a release build
// ignores its command line.
bool switch_given(int argc, char** argv, std::string_view name) {
  if (config::flavour != "test") return false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == name) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> test_switch_value(int argc, char** argv, std::string_view name) {
  if (config::flavour != "test") return std::nullopt;
  for (int i = 1; i < argc; ++i) {
    // The first match wins, and the next argument is taken as it stands, even if it looks like
    // another switch.
    if (std::string_view(argv[i]) == name) return i + 1 < argc ? std::string(argv[i + 1]) : std::string();
  }
  return std::nullopt;
}

void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // _Exit runs no destructors or exit handlers and need not flush open streams, hence the explicit
  // fflush before it.
  std::_Exit(101);
}

std::shared_ptr<GuiHost> make_gui_host() {
  return std::make_shared<GuiHost>();
}

int run(int argc, char** argv, std::shared_ptr<GuiHost> host, App& app, CommandRouter& router,
        Termination termination) {
  // Window positions, centring and the tray need X11; on a Wayland session GDK goes through XWayland.
  gdk_set_allowed_backends("x11");
  const shell::ShellOptions options{switch_given(argc, argv, "--automation"),
                                    switch_given(argc, argv, "--report-first-paint"), std::move(termination)};
  shell::define_window_commands(router);
  const shell::AppContext context = build_context_on_own_thread();
  // The backend choice and the reading of the switches have to come before this call: it opens the
  // display and may remove arguments it recognises.
  if (!gtk_init_check(&argc, &argv)) fatal("run Quillmere: cannot open the display");
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  g_set_prgname("quillmere");
  g_set_application_name(context.product_name.c_str());
  shell::LauncherShell shell(context, app, router, options);
  host->attach(&shell);
  if (auto setup = shell.setup(); !setup) fatal("run Quillmere: setup failed: " + setup.error());
  gtk_main();
  return 0;
}

}  // namespace quillmere::shell
