// The job host's side of the kill-on-close job (see job.hpp): the protocol it speaks with the launcher and
// its main loop. It runs either in a small program of its own or in a forked copy of the launcher; in both
// it calls nothing that allocates or takes a lock, only system calls and its own buffers.
#pragma once

#include <spawn.h>

#include <cstddef>
#include <cstdint>

namespace quillmere::platform::job_host {

// Messages between the launcher and the host; fixed size, one per packet.
enum : std::uint32_t { msg_started = 1, msg_spawn_failed = 2, msg_exit = 3, msg_empty = 4 };
enum : std::uint32_t { cmd_terminate = 1, cmd_plan = 2 };

struct HostMessage {
  std::uint32_t type = 0;
  std::int32_t pid = 0;
  std::int32_t status = 0;
  std::int32_t error = 0;
  std::uint64_t boot_ns = 0;
  std::uint64_t peak_rss = 0;
};

struct HostCommand {
  std::uint32_t type = 0;
  std::int32_t code = 0;
};

// The program a spare host (one started ahead of its launch, with no program on its command line) is given:
// this header, then `bytes` of NUL-terminated texts (the program, its folder, `argc` arguments from argv[0],
// `envc` environment entries), in one packet that carries the program's output, error and input
// descriptors in that order.
struct PlanHeader {
  std::uint32_t type = cmd_plan;
  std::uint32_t argc = 0;
  std::uint32_t envc = 0;
  std::uint32_t bytes = 0;
};
// The largest plan packet; a launch with more goes to a host started with the program on its command line.
constexpr std::size_t plan_packet_limit = 96 * 1024;
constexpr std::size_t plan_descriptors = 3;

// The host's descriptors: the socket to the launcher, the write ends of the program's standard output and
// error, and /dev/null for its input. Its own standard streams are /dev/null.
constexpr int host_socket_fd = 3;
constexpr int host_out_fd = 4;
constexpr int host_err_fd = 5;
constexpr int host_null_fd = 6;

// The program to start: the file actions put 6, 4 and 5 on its 0, 1 and 2 and close everything else.
struct Plan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const posix_spawn_file_actions_t* actions = nullptr;
  const posix_spawnattr_t* attr = nullptr;
};

// Marks the process as the child subreaper, starts the program and serves the job until the launcher's end
// of the socket closes; then kills every descendant and exits. Descriptors must already be laid out.
[[noreturn]] void run(const Plan& plan);

// CLOCK_BOOTTIME or another clock in nanoseconds.
[[nodiscard]] std::uint64_t clock_ns(int clock);

}  // namespace quillmere::platform::job_host
