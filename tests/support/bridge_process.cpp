#include "bridge_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "json/read.hpp"
#include "json/write.hpp"

extern char** environ;

namespace quillmere::testing {

std::filesystem::path runner_path() {
  return std::filesystem::canonical("/proc/self/exe").parent_path() / "quillmere-bridge";
}

BridgeProcess::BridgeProcess(std::vector<std::string> args, std::vector<std::string> env,
                             std::optional<std::filesystem::path> home) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);

  const std::string exe = runner_path().string();
  std::vector<std::string> argv_s{exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
  // A given entry replaces the inherited one of the same name: getenv reads the first of a name.
  const auto set = [&env_s](std::string entry) {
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
  for (const std::string& entry : env) set(entry);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + exe + ": " + std::strerror(rc));
  in_fd_ = in[1];
  out_fd_ = out[0];
  reader_ = std::thread([this] { read_loop(); });
}

BridgeProcess::~BridgeProcess() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
  if (in_fd_ >= 0) close(in_fd_);
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) close(out_fd_);
}

void BridgeProcess::send_line(std::string_view line) {
  std::string l(line);
  l.push_back('\n');
  std::size_t done = 0;
  while (done < l.size()) {
    const ssize_t n = write(in_fd_, l.data() + done, l.size() - done);
    if (n <= 0) throw std::runtime_error("runner input closed");
    done += static_cast<std::size_t>(n);
  }
}

std::uint64_t BridgeProcess::send(std::string_view cmd, std::string_view args_json) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  std::string line = "{\"id\":" + std::to_string(id) + ",\"cmd\":";
  json::write_string(cmd, line);
  line += ",\"args\":" + std::string(args_json) + "}";
  send_line(line);
  return id;
}

Reply BridgeProcess::wait(std::uint64_t id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return replies_.contains(id) || closed_; }) ||
      !replies_.contains(id)) {
    throw std::runtime_error("no reply to request " + std::to_string(id));
  }
  return replies_.at(id);
}

Reply BridgeProcess::call(std::string_view cmd, std::string_view args_json, std::chrono::milliseconds timeout) {
  return wait(send(cmd, args_json), timeout);
}

std::vector<ChannelMessage> BridgeProcess::channel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(id);
  return it == channels_.end() ? std::vector<ChannelMessage>{} : it->second;
}

std::vector<json::Value> BridgeProcess::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

int BridgeProcess::finish(std::chrono::milliseconds timeout) {
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int st = 0;
  while (waitpid(pid_, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return *status_;
}

void BridgeProcess::read_loop() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      auto line = json::parse(std::string_view(buffer).substr(start, nl - start));
      if (!line || !line->is_object()) continue;
      std::lock_guard lock(mutex_);
      if (const json::Value* event = line->find("event")) {
        events_.push_back(*line);
        (void)event;
      } else if (const json::Value* channel = line->find("channel")) {
        ChannelMessage m;
        m.channel = channel->as_integer().magnitude;
        m.index = line->find("index")->as_integer().magnitude;
        m.end = line->find("end") != nullptr;
        if (const json::Value* msg = line->find("message")) m.message = *msg;
        channels_[line->find("id")->as_integer().magnitude].push_back(std::move(m));
      } else if (const json::Value* id = line->find("id"); id && id->is_integer()) {
        Reply r;
        r.ok = line->find("ok") != nullptr;
        r.value = r.ok ? *line->find("ok") : *line->find("err");
        r.text = json::to_string(r.value);
        replies_[id->as_integer().magnitude] = std::move(r);
      }
      changed_.notify_all();
    }
    buffer.erase(0, start);
  }
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

}  // namespace quillmere::testing
