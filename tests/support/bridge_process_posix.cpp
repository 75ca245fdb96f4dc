// The runner as a POSIX child process: posix_spawn with two pipes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "bridge_process.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace quillmere::testing {

// /proc/self/exe is Linux's link to the running binary, so the result does not depend on the
// working directory.
std::filesystem::path runner_path() {
  return std::filesystem::canonical("/proc/self/exe").parent_path() / "quillmere-bridge";
}

void BridgeProcess::start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::optional<std::filesystem::path>& home) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's pipe ends out of the runner. With a copy of the write end of
  // its own input, it would not see that input end when close_input runs. The copies dup2 makes as
  // 0 and 1 stay open across the exec.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);

  std::vector<std::string> argv_s = program_;
  if (argv_s.empty()) argv_s.push_back(runner_path().string());
  const std::string exe = argv_s.front();
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `argv_s`, which must not change until the spawn is
  // done; the same holds for `envp` and `env_s`.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
  // A given entry replaces the inherited one of the same name: getenv reads the first of a name.
  const auto set = [&env_s](std::string entry) {
    // The name keeps its "=", so "LANG=en_GB.UTF-8" removes "LANG=..." but leaves "LANGUAGE=..."
    // alone. Each entry must therefore contain one.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env_s, [&](const std::string& e) { return e.starts_with(name); });
    env_s.push_back(std::move(entry));
  };
  if (home) {
    std::filesystem::create_directories(*home);
    set("HOME=" + home->string());
    set("XDG_DATA_HOME=" + (*home / ".local/share").string());
    set("XDG_CONFIG_HOME=" + (*home / ".config").string());
    // The Downloads folder and the other user folders follow the test's home, not the machine's.
    std::erase_if(env_s, [](const std::string& e) { return e.starts_with("XDG_DOWNLOAD_DIR="); });
  }
  // Applied after the home's entries, so a test can still override HOME or an XDG folder.
  for (const std::string& entry : env) set(entry);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The `p` variant searches PATH for a name without a slash, such as "wine". The error comes back
  // as the return value, not in errno.
  const int rc = posix_spawnp(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies of these ends. If the parent kept out[1] open, read_output would
  // not reach the end of the output after the runner exits.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    throw std::runtime_error("cannot start " + exe + ": " + std::strerror(rc));
  }
  in_fd_ = in[1];
  out_fd_ = out[0];
}

void BridgeProcess::stop() {
  // Once a status is set the child has been reaped and its pid may belong to another process, so
  // no signal is sent then.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = -1;
  }
}

void BridgeProcess::close_input() {
  if (in_fd_ >= 0) {
    close(static_cast<int>(in_fd_));
    in_fd_ = -1;
  }
}

void BridgeProcess::send_line(std::string_view line) {
  std::string l(line);
  l.push_back('\n');
  std::size_t done = 0;
  while (done < l.size()) {
    // A pipe may take a part of the line, so the rest is written in further rounds.
    const ssize_t n = write(static_cast<int>(in_fd_), l.data() + done, l.size() - done);
    if (n <= 0) throw std::runtime_error("runner input closed");
    done += static_cast<std::size_t>(n);
  }
}

std::size_t BridgeProcess::read_output(char* buffer, std::size_t size) {
  const ssize_t n = read(static_cast<int>(out_fd_), buffer, size);
  // An error counts as the end of the output, which ends read_loop.
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

int BridgeProcess::finish(std::chrono::milliseconds timeout) {
  close_input();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int st = 0;
  // waitpid with WNOHANG returns 0 while the child still runs, so this polls every 5 ms until it
  // exits or the deadline passes.
  while (waitpid(pid_, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A death by signal is reported the way shells do it: SIGKILL, 9, gives 128 + 9 = 137.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return *status_;
}

BridgeProcess::~BridgeProcess() {
  // Killing the runner first closes its end of the output, which lets the reader finish and the
  // join return. The descriptor is closed last because the reader uses it until then.
  stop();
  close_input();
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) close(static_cast<int>(out_fd_));
}

}  // namespace quillmere::testing
