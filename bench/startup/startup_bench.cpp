// Start to first paint and idle resident memory of the whole launcher (the program and its web processes),
// beside the same figures for a bare GTK + WebKitGTK program that loads an empty page.
//
//   startup_bench <quillmere> <reference program> [rounds]
//
// Runs on its own Xvfb display and its own session bus. Each round starts both programs in turn, times from
// the start to their "first-paint" line, lets them idle for three seconds and sums the resident (RSS) and
// proportional (PSS) set sizes of the process and all its descendants. Nothing it started outlives it: the
// helpers the session bus starts on demand (the accessibility bus and its registry) are found by the private
// home folder in their environment and stopped with the rest.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
  double paint_ms = 0;
  double rss_mb = 0;
  double pss_mb = 0;
  int processes = 0;
};

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdout_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd >= 0 ? stdout_fd : devnull, 1);
  posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(devnull);
  return pid;
}

std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, ppid] : parent) {
      if (ppid == out[i]) out.push_back(pid);
    }
  }
  return out;
}

// kB of one field of /proc/<pid>/smaps_rollup.
long rollup_kb(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  const std::string key = std::string(field) + ":";
  std::string line;
  while (std::getline(in, line)) {  // the first line names the range, the rest are "Key:   value kB"
    if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
  }
  return 0;
}

std::optional<Sample> measure(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  const auto start = Clock::now();
  const pid_t pid = spawn(argv, env, pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (pid < 0) return std::nullopt;
  std::string seen;
  std::optional<Sample> sample;
  const auto deadline = start + std::chrono::seconds(60);
  while (Clock::now() < deadline && seen.find("first-paint") == std::string::npos) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buffer[256];
      const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (seen.find("first-paint") != std::string::npos) {
    Sample s;
    s.paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    long rss = 0, pss = 0;
    const auto tree = descendants(pid);
    for (pid_t p : tree) {
      rss += rollup_kb(p, "Rss");
      pss += rollup_kb(p, "Pss");
    }
    s.rss_mb = rss / 1024.0;
    s.pss_mb = pss / 1024.0;
    s.processes = static_cast<int>(tree.size());
    sample = s;
  }
  ::close(pipe_fds[0]);
  ::kill(-pid, SIGKILL);
  for (pid_t p : descendants(pid)) ::kill(p, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return sample;
}

// The first line a child prints on a pipe (the display number of Xvfb, the address of dbus-daemon).
std::string first_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Every process whose environment names `marker` (our private home folder), whoever its parent is now.
std::vector<pid_t> processes_with(const std::string& marker) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < env.size();) {
      const std::size_t end = env.find('\0', at);
      if (env.compare(at, (end == std::string::npos ? env.size() : end) - at, marker) == 0) {
        found.push_back(std::stoi(name));
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return found;
}

// Stops what the rounds left behind and reaps it; orphans come to us because we are their subreaper.
void stop_leftovers(const std::string& marker) {
  for (int pass = 0; pass < 20; ++pass) {
    const auto left = processes_with(marker);
    for (pid_t p : left) ::kill(p, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (left.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startup_bench <quillmere> <reference program> [rounds]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  // Helpers that detach from the programs (the session bus's on-demand services) become our children.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  int display_fds[2];
  if (::pipe(display_fds) != 0) return 1;
  const pid_t xvfb = spawn({"Xvfb", "-displayfd", std::to_string(display_fds[1]), "-screen", "0",
                            "1920x1080x24", "-nolisten", "tcp"},
                           {"PATH=/usr/bin:/bin"}, -1);
  // The display number arrives on the pipe that Xvfb inherited, its newline in a write of its own: the pipe
  // stays open until the newline is read, or Xvfb's second write fails and it exits.
  ::close(display_fds[1]);
  std::string number;
  char c = 0;
  while (::read(display_fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(display_fds[0]);
  if (xvfb < 0 || number.empty()) {
    std::fprintf(stderr, "startup_bench: Xvfb did not start\n");
    return 1;
  }
  const std::string display = ":" + number;

  const fs::path home = fs::temp_directory_path() / ("quillmere-startup-bench-" + std::to_string(::getpid()));
  std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                  "DISPLAY=" + display,
                                  "HOME=" + home.string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_CACHE_HOME=" + (home / "cache").string(),
                                  "NO_AT_BRIDGE=1",
                                  "LANG=C.UTF-8"};

  // A private session bus, so neither program starts one of its own that would outlive the round.
  fs::create_directories(home);
  int bus_fds[2];
  if (::pipe(bus_fds) != 0) return 1;
  const pid_t bus = spawn(
      {"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(bus_fds[1])}, env, -1);
  ::close(bus_fds[1]);
  const std::string bus_address = first_line(bus_fds[0]);
  ::close(bus_fds[0]);
  if (bus < 0 || bus_address.empty()) {
    std::fprintf(stderr, "startup_bench: dbus-daemon did not start\n");
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    return 1;
  }
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);

  std::vector<Sample> launcher, reference;
  for (int i = 0; i < rounds; ++i) {
    // Fresh web data for every round; the session bus's own files under the cache folder stay.
    fs::remove_all(home / "data");
    fs::remove_all(home / "config");
    if (fs::is_directory(home / "cache")) {
      for (const auto& entry : fs::directory_iterator(home / "cache"))
        if (entry.path().filename() != "at-spi") fs::remove_all(entry.path());
    }
    if (auto s = measure({argv[2]}, env)) reference.push_back(*s);
    if (auto s = measure({argv[1], "--report-first-paint"}, env)) launcher.push_back(*s);
  }
  ::kill(bus, SIGTERM);
  ::waitpid(bus, nullptr, 0);
  stop_leftovers("HOME=" + home.string());
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
  fs::remove_all(home);
  if (launcher.empty() || reference.empty()) {
    std::fprintf(stderr, "startup_bench: a program never reported its first paint\n");
    return 1;
  }

  auto column = [](const std::vector<Sample>& v, double Sample::*field) {
    std::vector<double> out;
    for (const Sample& s : v) out.push_back(s.*field);
    return median(out);
  };
  std::printf("median of %d rounds        launcher   reference   ratio\n", rounds);
  const std::pair<const char*, double Sample::*> rows[] = {
      {"start to first paint (ms)", &Sample::paint_ms},
      {"idle resident set (MB)   ", &Sample::rss_mb},
      {"idle proportional set (MB)", &Sample::pss_mb},
  };
  for (const auto& [name, field] : rows) {
    const double a = column(launcher, field), b = column(reference, field);
    std::printf("%-26s %9.1f %11.1f %7.2f\n", name, a, b, b > 0 ? a / b : 0.0);
  }
  std::printf("processes                  %9d %11d\n", launcher.front().processes,
              reference.front().processes);
  return 0;
}
