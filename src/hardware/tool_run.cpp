#include "hardware/tool_run.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/files.hpp"
#include "platform/job.hpp"

namespace quillmere::hardware {

namespace {

// Shared with the two reader threads, which end when their pipes do: when the tool ends, or when the job
// is ended at the time limit.
struct Streams {
  std::mutex mutex;
  std::condition_variable done;
  int open = 2;
  std::string output;
};

void drain(platform::UniqueFd fd, const std::shared_ptr<Streams>& streams, bool keep) {
  std::string text;
  std::byte buffer[4096];
  for (;;) {
    auto got = platform::read_some(fd, buffer);
    if (!got || *got == 0) break;
    if (keep) text.append(reinterpret_cast<const char*>(buffer), *got);
  }
  std::lock_guard lock(streams->mutex);
  if (keep) streams->output = std::move(text);
  --streams->open;
  streams->done.notify_all();
}

}  // namespace

std::optional<ToolRun> run_tool(const std::filesystem::path& program,
                                const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  platform::JobSpawn spawn;
  spawn.program = program;
  spawn.arguments = arguments;
  spawn.environment = platform::startup_environment();
  std::error_code ec;
  spawn.working_directory = std::filesystem::current_path(ec);
  spawn.hidden_console = true;
  auto started = platform::Job::start(spawn);
  if (!started) return std::nullopt;
  auto streams = std::make_shared<Streams>();
  try {
    std::thread(drain, std::move(started->standard_output), streams, true).detach();
  } catch (const std::system_error&) {
    (void)started->job->terminate(1);
    return std::nullopt;
  }
  try {
    std::thread(drain, std::move(started->standard_error), streams, false).detach();
  } catch (const std::system_error&) {
    (void)started->job->terminate(1);
    return std::nullopt;
  }
  platform::Job& job = *started->job;
  std::unique_lock lock(streams->mutex);
  const bool closed = streams->done.wait_until(lock, deadline, [&] { return streams->open == 0; });
  lock.unlock();
  // The streams close when the last process holding them ends; the tool's own end may follow a moment
  // later, so it is waited for within the same limit.
  while (closed && job.active_processes() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!closed || job.active_processes() > 0) {
    (void)job.terminate(1);
    return std::nullopt;
  }
  const auto end = job.exit_of(job.main_pid());
  if (!end) return std::nullopt;
  ToolRun run;
  run.exit_code =
      end->terminated_code ? *end->terminated_code : platform::exit_code_of_status(end->wait_status);
  lock.lock();
  run.output = std::move(streams->output);
  return run;
}

}  // namespace quillmere::hardware
