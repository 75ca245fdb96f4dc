// The job host program: started by the launcher with the game's program, arguments, environment and
// folder, and its descriptors laid out (see job_host.hpp). It starts the program below itself and serves
// the job until the launcher lets go of it.
#include <signal.h>
#include <spawn.h>

#include "platform/job_host.hpp"

extern char** environ;

int main(int argc, char** argv) {
  using namespace quillmere::platform::job_host;
  if (argc < 2) return 2;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0 || posix_spawnattr_init(&attr) != 0) return 1;
  int e = posix_spawn_file_actions_adddup2(&actions, host_null_fd, 0);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, host_out_fd, 1);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, host_err_fd, 2);
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  if (e == 0) e = posix_spawnattr_setsigmask(&attr, &none);
  if (e == 0) e = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (e == 0) e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (e != 0) return 1;
  Plan plan;
  plan.program = argv[1];
  plan.argv = argv + 1;
  plan.envp = environ;
  plan.actions = &actions;
  plan.attr = &attr;
  run(plan);
}
