// A kill-on-close job: a program started inside it, and every process that program starts at any depth,
// ends when the job is closed, also when the launcher itself dies.
//
// On Linux the job is a small host process of its own (the quillmere-job-host program beside the launcher, or
// a forked copy of the launcher without it), started before the program, or ahead of the launch as a spare
// that waits for its program (`prepare`), and marked as the child subreaper, so every descendant (also one
// that calls setsid, also an orphan) stays below it. The program is the host's own child from its first
// instruction. The host reaps every process that ends below it and reports its status over a socket pair;
// when the launcher's end of the socket closes (the job closed, or the launcher died) the host stops and
// kills every descendant, then exits.
//
// Limits: a process that a descendant hands to another service (a system daemon) is not below the host; the
// exit status of a process that its own parent reaps is not known; processes that live less than one
// listing are counted only when the host reaps them.
//
// On Windows the job is a job object that kills its processes when its last handle closes (and nothing
// else: no CPU, memory or process-count limits). The program is created suspended, put into the job and only
// then resumed, and inherits nothing but its three standard handles. There a process's start "ticks" are
// its creation time in 100 ns units since 1601, the "boot" clock is the system time in nanoseconds on the
// same scale, and a wait status is the process's exit code itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/unique_fd.hpp"

namespace quillmere::platform {

// The environment this process started with, as "NAME=value" entries in their order, taken before main
// runs (so variables a toolkit sets later never reach a started program).
[[nodiscard]] const std::vector<std::string>& startup_environment();

struct JobSpawn {
  std::filesystem::path program;         // absolute
  std::vector<std::string> arguments;    // without the program itself; argv[0] is the program path
  std::vector<std::string> environment;  // complete, "NAME=value"
  std::filesystem::path working_directory;
  // A console program that should open no console window of its own (a system tool the launcher runs for
  // an answer); only Windows opens one otherwise.
  bool hidden_console = false;
};

// A process in the job, named by its id and its start time (clock ticks after boot), so a reused id is
// never mistaken for it.
struct JobProcess {
  int pid = 0;
  std::uint64_t start_ticks = 0;
  friend bool operator==(const JobProcess&, const JobProcess&) = default;
};

// What the host saw when a process below it ended.
struct JobExit {
  int pid = 0;
  int wait_status = 0;                          // as from waitpid
  std::uint64_t end_boot_ns = 0;                // CLOCK_BOOTTIME at the reap
  std::uint64_t peak_rss_bytes = 0;             // the process's peak resident set
  std::optional<std::int32_t> terminated_code;  // set when the job was terminated before it ended
};

class Job {
 public:
  struct Started;
  // Starts the host and, inside it, the program with standard input on /dev/null and standard output and
  // error on two new pipes, whose read ends come back. No other descriptor reaches the program.
  [[nodiscard]] static std::expected<Started, std::error_code> start(const JobSpawn& spawn);
  // Starts a host ahead of the next `start`, which then only hands it the program: a launch calls this before
  // its own checks, so the host's start overlaps them. Does nothing while one waits already; a waiting host
  // that has gone is replaced. Without the host program (a forked copy serves then) there is nothing to do.
  static void prepare();

  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  [[nodiscard]] int main_pid() const { return main_pid_; }

  // Live processes now below the host, oldest first. An empty list once the host reported the job empty.
  [[nodiscard]] std::vector<JobProcess> members();
  // Live processes: 0 once the job has been seen empty or its host has vanished.
  [[nodiscard]] std::size_t active_processes();
  // Every process the job has had, as far as it could see them.
  [[nodiscard]] std::size_t total_processes();
  // Whether the process is (still) below the host.
  [[nodiscard]] bool is_member(const JobProcess& process);
  // The end of a process the host reaped, when it did.
  [[nodiscard]] std::optional<JobExit> exit_of(int pid);
  // The steady-clock time the job was first seen empty.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> empty_since();
  // The largest memory (private pages and swap, summed over the members) seen in any sample, sampled now.
  [[nodiscard]] std::optional<std::uint64_t> sample_peak_memory();
  // Kills every process of the job; each reports `code` as its exit code.
  [[nodiscard]] std::expected<void, std::error_code> terminate(std::int32_t code);

 private:
  Job() = default;
  void drain_messages_locked(bool wait);
  void scan_locked(std::vector<JobProcess>* out);

  struct State;
  std::unique_ptr<State> state_;
  int host_pid_ = -1;
  int main_pid_ = -1;
};

struct Job::Started {
  std::shared_ptr<Job> job;
  UniqueFd standard_output;  // read end
  UniqueFd standard_error;   // read end
};

// The start time (clock ticks after boot) of a live process, from /proc.
[[nodiscard]] std::optional<std::uint64_t> process_start_ticks(int pid);
// CLOCK_BOOTTIME in nanoseconds at a start time in clock ticks.
[[nodiscard]] std::uint64_t ticks_to_boot_ns(std::uint64_t ticks);
[[nodiscard]] std::uint64_t boot_clock_ns();
// The executable's path of a live process (" (deleted)" removed), or none.
[[nodiscard]] std::optional<std::string> process_image_path(int pid);
// The peak resident set of a live process in bytes.
[[nodiscard]] std::optional<std::uint64_t> process_peak_resident(int pid);
// The machine's memory load in percent: used memory over total.
[[nodiscard]] std::optional<std::uint32_t> memory_load_percent();

// The kernel buffer of the program's output pipes: a game that logs in bursts fills it without waiting for
// the drain, and the drain then reads without a switch to the writer per read. Best effort (the system may
// cap it lower).
inline constexpr int output_pipe_capacity = 1 << 20;
void widen_pipe(int fd);

// A wait status as the exit code the launcher reports: the code of a normal exit, else the nearest code of
// the platform's crash statuses for the signal (access violation, illegal instruction, divide by zero, fast
// fail on abort), 1 for the signals a kill or stop sends, 128 + the signal otherwise.
[[nodiscard]] std::int32_t exit_code_of_status(int wait_status);

}  // namespace quillmere::platform
