// Drives the headless runner `quillmere-bridge` as a child process, exactly as the page would: one request
// per line in, one reply, channel message, channel end or event per line out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/value.hpp"

namespace quillmere::testing {

// A path as a JSON string, quotes included, for request arguments (Windows paths carry backslashes).
std::string json_path(const std::filesystem::path& path);

// The runner next to the test binaries (build/bin/quillmere-bridge, or quillmere-bridge.exe on Windows).
std::filesystem::path runner_path();

struct Reply {
  bool ok = false;
  json::Value value;  // the result, or the error value
  std::string text;   // the result or error as JSON text
  // The error string when !ok (empty when the error value is not a string).
  std::string error() const { return !ok && value.is_string() ? value.as_string() : std::string(); }
};

struct ChannelMessage {
  std::uint64_t channel = 0;
  std::uint64_t index = 0;
  bool end = false;
  json::Value message;
};

class BridgeProcess {
 public:
  // Starts the runner with `args` and extra environment entries ("NAME=value"); the user's folders (HOME and
  // the XDG folders, or the Windows profile and application-data folders) point into `home` when it is given.
  // `program` is the command that starts the runner, its arguments first (default: runner_path()); the
  // Windows runner runs from Linux as {"wine", "quillmere-bridge.exe"}.
  explicit BridgeProcess(std::vector<std::string> args = {}, std::vector<std::string> env = {},
                         std::optional<std::filesystem::path> home = std::nullopt,
                         std::vector<std::string> program = {});
  ~BridgeProcess();
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  // Sends a request line (args as JSON text) and returns its id.
  std::uint64_t send(std::string_view cmd, std::string_view args_json = "{}");
  // Sends a raw line as it is.
  void send_line(std::string_view line);
  // Waits for the reply to `id`.
  Reply wait(std::uint64_t id, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // send + wait.
  Reply call(std::string_view cmd, std::string_view args_json = "{}",
             std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Channel messages received so far for request `id`, in arrival order.
  std::vector<ChannelMessage> channel(std::uint64_t id);
  // Events received so far ({"event", "payload"} objects).
  std::vector<json::Value> events();
  // Closes standard input and waits for the runner to exit; returns its exit status.
  int finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  int pid() const { return pid_; }

 private:
  // The system's part (bridge_process_posix.cpp, bridge_process_windows.cpp): start, pipe reads and writes,
  // the end of the process.
  void start(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::optional<std::filesystem::path>& home);
  // Bytes read from the runner's output; 0 at its end.
  std::size_t read_output(char* buffer, std::size_t size);
  void close_input();
  void stop();  // kills the runner where it still runs and waits for it
  void read_loop();

  std::vector<std::string> program_;
  int pid_ = -1;
  std::intptr_t in_fd_ = -1;  // the pipe ends: descriptors, or Windows handles
  std::intptr_t out_fd_ = -1;
  std::intptr_t process_ = -1;  // Windows: the process handle
  std::uint64_t next_id_ = 1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Reply> replies_;
  std::map<std::uint64_t, std::vector<ChannelMessage>> channels_;
  std::vector<json::Value> events_;
  bool closed_ = false;
  std::optional<int> status_;
};

}  // namespace quillmere::testing
