#include "platform/job_host.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace quillmere::platform::job_host {

std::uint64_t clock_ns(int clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

namespace {

// ---- The host. It runs in a forked copy of the launcher, so it calls nothing that allocates or takes a
// lock another thread of the launcher might have held at the fork: only system calls and its own buffers.

void host_send(const HostMessage& m) {
  (void)::send(host_socket_fd, &m, sizeof m, MSG_NOSIGNAL);
}

constexpr std::size_t host_table_size = 32768;
// Filled only inside the host; untouched (zero pages) in the launcher.
int host_pids[host_table_size];
int host_ppids[host_table_size];
bool host_marked[host_table_size];

bool parse_uint(const char*& p, const char* end, long& out) {
  long v = 0;
  bool any = false;
  while (p < end && *p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    ++p;
    any = true;
  }
  out = v;
  return any;
}

// The live descendants of the host (zombies left out) into host_pids/host_marked; answers the table size.
std::size_t host_scan() {
  std::size_t n = 0;
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  alignas(8) char buf[16384];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (*name < '0' || *name > '9' || n >= host_table_size) continue;
      char path[64] = "/proc/";
      std::size_t len = 6;
      for (const char* q = name; *q != 0 && len < 40; ++q) path[len++] = *q;
      const char tail[] = "/stat";
      for (char c : tail) path[len++] = c;
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char stat[512];
      const ssize_t r = ::read(fd, stat, sizeof stat);
      ::close(fd);
      if (r <= 0) continue;
      const char* end = stat + r;
      const char* close_paren = nullptr;
      for (const char* q = stat; q < end; ++q)
        if (*q == ')') close_paren = q;
      if (close_paren == nullptr || close_paren + 4 >= end) continue;
      const char state = close_paren[2];
      if (state == 'Z' || state == 'X') continue;
      const char* p = close_paren + 4;
      long ppid = 0;
      if (!parse_uint(p, end, ppid)) continue;
      const char* q = name;
      long pid = 0;
      parse_uint(q, q + 16, pid);
      host_pids[n] = static_cast<int>(pid);
      host_ppids[n] = static_cast<int>(ppid);
      host_marked[n] = false;
      ++n;
    }
  }
  ::close(dir);
  const int self = static_cast<int>(::getpid());
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (host_marked[i]) continue;
      bool below = host_ppids[i] == self;
      for (std::size_t j = 0; !below && j < n; ++j) below = host_marked[j] && host_pids[j] == host_ppids[i];
      if (below) {
        host_marked[i] = true;
        changed = true;
      }
    }
  }
  return n;
}

void host_reap(bool& empty_sent, std::int32_t terminated, bool have_terminated, bool& no_children) {
  no_children = false;
  for (;;) {
    int status = 0;
    rusage usage{};
    const pid_t pid = ::wait4(-1, &status, WNOHANG | __WALL, &usage);
    if (pid > 0) {
      HostMessage m;
      m.type = msg_exit;
      m.pid = pid;
      m.status = status;
      m.error = have_terminated ? 1 : 0;
      m.boot_ns = clock_ns(CLOCK_BOOTTIME);
      m.peak_rss = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024u;
      (void)terminated;
      host_send(m);
      continue;
    }
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0 && errno == ECHILD) {
      no_children = true;
      if (!empty_sent) {
        HostMessage m;
        m.type = msg_empty;
        m.boot_ns = clock_ns(CLOCK_BOOTTIME);
        host_send(m);
        empty_sent = true;
      }
    }
    return;
  }
}

// Stops every descendant (so none can start another), then kills them all, until none is left.
void host_kill_all() {
  for (int round = 0; round < 1000; ++round) {
    const std::size_t n = host_scan();
    bool any = false;
    for (std::size_t i = 0; i < n; ++i)
      if (host_marked[i]) {
        ::kill(host_pids[i], SIGSTOP);
        any = true;
      }
    if (!any) return;
    const std::size_t again = host_scan();
    for (std::size_t i = 0; i < again; ++i)
      if (host_marked[i]) ::kill(host_pids[i], SIGKILL);
    // The dead are reaped (and reported) by the host's loop; give the kernel a moment to finish them.
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

[[noreturn]] void run(const Plan& plan) {
  // Signals: the launcher's handlers mean nothing here. Every signal is blocked; the ones that would end
  // the host arrive through a signal descriptor and end the job instead.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
  sigset_t all;
  ::sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  sigset_t watched;
  ::sigemptyset(&watched);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaddset(&watched, s);
  const int sigfd = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);

  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  ::prctl(PR_SET_NAME, reinterpret_cast<unsigned long>("quillmere-job"), 0, 0, 0);

  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, plan.program, plan.actions, plan.attr, plan.argv, plan.envp);
  if (spawned != 0) {
    HostMessage m;
    m.type = msg_spawn_failed;
    m.error = spawned;
    host_send(m);
    ::_exit(0);
  }
  // Only the program and what it starts keep the write ends, so its streams end when the last of them does.
  ::close(host_out_fd);
  ::close(host_err_fd);
  ::close(host_null_fd);
  {
    HostMessage m;
    m.type = msg_started;
    m.pid = child;
    host_send(m);
  }

  bool empty_sent = false;
  bool closing = false;
  bool terminated = false;
  std::int32_t terminate_code = 0;
  for (;;) {
    bool no_children = false;
    host_reap(empty_sent, terminate_code, terminated, no_children);
    if (closing) {
      if (no_children) ::_exit(0);
      host_kill_all();
      continue;
    }
    pollfd fds[2] = {{host_socket_fd, POLLIN, 0}, {sigfd, POLLIN, 0}};
    const int ready = ::poll(fds, sigfd >= 0 ? 2 : 1, sigfd >= 0 ? -1 : 20);
    if (ready < 0 && errno != EINTR) closing = true;
    if (sigfd >= 0 && (fds[1].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      while (::read(sigfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo != SIGCHLD) closing = true;
      }
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      HostCommand c{};
      const ssize_t r = ::recv(host_socket_fd, &c, sizeof c, MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
        closing = true;
      } else if (r == static_cast<ssize_t>(sizeof c) && c.type == cmd_terminate) {
        terminated = true;
        terminate_code = c.code;
        host_kill_all();
      }
    }
  }
}

}  // namespace quillmere::platform::job_host
