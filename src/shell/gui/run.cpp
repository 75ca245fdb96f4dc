/*
 * Brings the launcher up in a fixed order, then hands the main thread to the GTK loop. The core
 * comes first: host, App, its states and the command router. The context follows, and only then
 * GTK and the shell that ties them together. A failure of the context, the display or the shell's
 * setup ends in fatal.
 */
#include "shell/gui/run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/assembly.hpp"
#include "config/config.hpp"
#include "shell/gui/launcher_shell.hpp"
#include "shell/gui/window_commands.hpp"

namespace quillmere::shell {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // _Exit runs no destructors or exit handlers, so the message is flushed by hand.
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  // Counts as a failure until the thread overwrites it.
  std::expected<gui::AppContext, std::string> result = std::unexpected(std::string("not built"));
};

// std::thread cannot choose its stack size, and the context is built with room to spare.
gui::AppContext build_context_on_own_thread() {
  constexpr std::size_t stack_size = 8 * 1024 * 1024;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The pthread calls return their error number instead of setting errno, so rc itself goes to
  // strerror; a refused stack size skips the creation.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  ContextJob job;
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
          pthread_setname_np(pthread_self(), "app-context");
          static_cast<ContextJob*>(data)->result = gui::build_app_context();
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // The thread writes into job on this stack, so the join must come before the result is read or
  // the function returns.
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

int run(int argc, char** argv) {
  // Window positions, centring and the tray need X11; on a Wayland session GDK goes through XWayland.
  gdk_set_allowed_backends("x11");
  const gui::ShellOptions options{switch_given(argc, argv, "--automation"),
                                  switch_given(argc, argv, "--report-first-paint")};

  auto host = std::make_shared<gui::GuiHost>();
  App app(host, resolve_app_paths(config::application_id));
  app::register_states(app);
  CommandRouter router(app);
  app::define_commands(router);
  gui::define_window_commands(router);

  const gui::AppContext context = build_context_on_own_thread();

  if (!gtk_init_check(&argc, &argv)) fatal("run Quillmere: cannot open the display");
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  g_set_prgname("quillmere");
  g_set_application_name(context.product_name.c_str());

  // The shell keeps references to context and app, so both are declared before it and outlive it.
  gui::LauncherShell shell(context, app, router, options);
  host->attach(&shell);
  if (auto setup = shell.setup(); !setup) fatal("run Quillmere: setup failed: " + setup.error());
  gtk_main();
  return 0;
}

}  // namespace quillmere::shell
