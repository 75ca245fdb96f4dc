// The game-output drain against `cat` of the same bytes into /dev/null: a file of game-like log lines (with
// frame-rate, settings and shader lines among them) is piped through `cat` into the drain, which cuts and
// parses every line as a session does, and then written by `cat` straight to /dev/null. Prints both rates,
// the ratio (reference time / drain time; 1.0 = as fast as the reference) and the bytes the drain holds per
// stream.
//
// Usage: bench_output_drain [MiB (64)] [seconds (20)]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "managed/sessions/output.hpp"
#include "platform/job.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// `cat file` with its standard output on `out_fd`; answers its process id.
pid_t start_cat(const std::filesystem::path& file, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  const std::string path = file.string();
  char* argv[] = {const_cast<char*>("cat"), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

double drain_once(const std::filesystem::path& file, std::size_t& lines_seen) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
  quillmere::platform::widen_pipe(fds[0]);  // as the game's pipes are
  const auto start = Clock::now();
  const pid_t cat = start_cat(file, fds[1]);
  ::close(fds[1]);
  auto state = std::make_shared<quillmere::managed::SharedSessionState>();
  const std::string tail = quillmere::managed::drain_game_output(fds[0], state, start);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::waitpid(cat, nullptr, 0);
  lines_seen = state->state.fps_sampler.all.bin_count + (state->state.shader_status ? 1 : 0);
  if (tail.size() != quillmere::managed::output_tail_limit) std::fprintf(stderr, "unexpected tail size\n");
  return seconds;
}

double cat_once(const std::filesystem::path& file) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const auto start = Clock::now();
  const pid_t cat = start_cat(file, null);
  ::waitpid(cat, nullptr, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(null);
  return seconds;
}

// The same bytes cut and parsed from memory, without the pipe: how much of the time is the parsing.
double memory_once(const std::string& data) {
  quillmere::managed::SessionState state;
  quillmere::managed::OutputLines lines(
      [&](std::string_view line, std::uint8_t marks) {
        quillmere::managed::parse_marked_log_line(state, line, 1.0, marks);
      },
      quillmere::managed::OutputLines::MarkedOnly{});
  const auto start = Clock::now();
  lines.feed(data);
  (void)lines.finish();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 20;
  const auto file = std::filesystem::temp_directory_path() / "quillmere-output-drain-bench.log";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const char* lines[] = {"[render] frame 000123 submitted in 4.1 ms, queue depth 2, 1873 draw calls\n",
                           "fps: 59.9\n",
                           "[engine] console=series-x scene=city upscale=dlss framegen=off rt=on\n",
                           "[stream] texture pool 1834 MiB resident, 12 evictions, vram_mb=+8192\n",
                           "[audio] mixer voices 48/64, underruns 0, latency 21.3 ms\n",
                           "shader compilation complete, 4211 pipelines cached\n",
                           "[physics] step 16.67 ms, 903 bodies awake, 12 islands\n",
                           "[net] ping 34 ms, loss 0.0 %, jitter 2 ms\n"};
    std::size_t written = 0;
    for (std::size_t i = 0; written < (mib << 20); ++i) {
      const std::string line = lines[i % 8];
      out << line;
      written += line.size();
    }
  }
  std::string data;
  {
    std::ifstream in(file, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::size_t seen = 0;
  (void)cat_once(file);  // warm the page cache
  // The three runs take turns, round after round, for a few seconds, so that each figure is the best of the
  // same stretch of time: a shared machine's speed changes for seconds at a time, and a best of a few
  // seconds can fall wholly into a slow stretch.
  double ours = 1e300, reference = 1e300, in_memory = 1e300;
  const auto began = Clock::now();
  int rounds = 0;
  while (rounds < 3 || std::chrono::duration<double>(Clock::now() - began).count() < seconds) {
    ours = std::min(ours, drain_once(file, seen));
    reference = std::min(reference, cat_once(file));
    in_memory = std::min(in_memory, memory_once(data));
    ++rounds;
  }
  const double spent = std::chrono::duration<double>(Clock::now() - began).count();
  std::filesystem::remove(file);
  const double bytes = static_cast<double>(data.size());
  const double drain_rate = bytes / ours / 1e6, memory_rate = bytes / in_memory / 1e6;
  std::printf("output drain from a pipe: %.0f MB/s (%zu MiB, best of %d rounds in %.0f s)\n", drain_rate, mib,
              rounds, spent);
  std::printf("cat > /dev/null: %.0f MB/s\n", bytes / reference / 1e6);
  std::printf("cutting and parsing alone (from memory): %.0f MB/s\n", memory_rate);
  std::printf("ratio (cat time / drain time): %.3f\n", reference / ours);
  std::printf("held per stream: %zu bytes (one buffer for the line being cut and the 16 KiB tail)\n",
              sizeof(quillmere::managed::OutputLines));
  const bool met =
      memory_rate >= 1000 && drain_rate >= 500 && sizeof(quillmere::managed::OutputLines) <= 20480;
  std::printf("target: at least 1000 MB/s from memory, 500 MB/s from a pipe, 20480 bytes per stream: %s\n",
              met ? "met" : "NOT met");
  return seen == 0 ? 1 : 0;
}
