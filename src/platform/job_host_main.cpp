// The job host program: started by the launcher with the game's program, arguments, environment and
// folder, and its descriptors laid out (see job_host.hpp). It starts the program below itself and serves
// the job until the launcher lets go of it.
//
// Started with no program, it is a spare: it waits for the program's plan on its socket (the descriptors
// the program gets come with the plan), then serves that job the same way. The launcher closing the socket
// first ends it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/job_host.hpp"

extern char** environ;

namespace {

using namespace quillmere::platform::job_host;

alignas(8) char packet[plan_packet_limit];
// The plan's texts as the program's argv and envp, each list ending in a null pointer.
char* lists[plan_packet_limit + 2];

// Receives the plan and lays its descriptors out on 4, 5 and 6; false when the launcher let go first or
// sent something that is not a plan.
bool receive_plan(Plan& plan, posix_spawn_file_actions_t& actions) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * plan_descriptors)];
  iovec part{packet, sizeof packet};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(host_socket_fd, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;

  int fds[plan_descriptors];
  size_t count = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t carried = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < carried; ++i) {
      int fd;
      memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (count < plan_descriptors) {
        fds[count++] = fd;
      } else {
        close(fd);
      }
    }
  }
  PlanHeader header;
  const bool whole = count == plan_descriptors && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 &&
                     static_cast<size_t>(n) >= sizeof header;
  if (whole) memcpy(&header, packet, sizeof header);
  if (!whole || header.type != cmd_plan || header.argc == 0 ||
      header.bytes != static_cast<size_t>(n) - sizeof header) {
    return false;
  }

  // program, folder, argc arguments, envc entries: every text ends in a NUL inside the packet.
  const size_t texts = 2 + static_cast<size_t>(header.argc) + header.envc;
  if (texts > static_cast<size_t>(n)) return false;
  char* at = packet + sizeof header;
  char* const end = packet + n;
  char* program = nullptr;
  char* folder = nullptr;
  size_t listed = 0;
  for (size_t i = 0; i < texts; ++i) {
    char* nul = at < end ? static_cast<char*>(memchr(at, '\0', static_cast<size_t>(end - at))) : nullptr;
    if (nul == nullptr) return false;
    if (i == 0) {
      program = at;
    } else if (i == 1) {
      folder = at;
    } else {
      lists[listed++] = at;
      if (i == 1 + header.argc) lists[listed++] = nullptr;
    }
    at = nul + 1;
  }
  if (at != end) return false;
  lists[listed] = nullptr;

  // Through numbers above every target, so no move overwrites a descriptor still to be moved.
  const int targets[plan_descriptors] = {host_out_fd, host_err_fd, host_null_fd};
  int moved[plan_descriptors];
  for (size_t i = 0; i < plan_descriptors; ++i) {
    moved[i] = fcntl(fds[i], F_DUPFD, 64);
    close(fds[i]);
  }
  for (size_t i = 0; i < plan_descriptors; ++i) {
    if (moved[i] < 0 || dup2(moved[i], targets[i]) < 0) return false;
    close(moved[i]);
  }
  if (posix_spawn_file_actions_addchdir_np(&actions, folder) != 0) return false;
  plan.program = program;
  plan.argv = lists;
  plan.envp = lists + header.argc + 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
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
  plan.actions = &actions;
  plan.attr = &attr;
  if (argc < 2) {
    if (!receive_plan(plan, actions)) return 0;
  } else {
    plan.program = argv[1];
    plan.argv = argv + 1;
    plan.envp = environ;
  }
  run(plan);
}
