// The time from a launch to the game's first instruction, in its three parts: the revocation policy's refresh
// from the (loopback) service, the entry's verification (manifest, SHA-256, executable check), and the start
// itself (attempt context, job, spawn, output drains, monitor; the job's host is started beside the policy
// refresh, as the launch action does). The start is compared with a bare
// posix_spawn of the same program; both are timed until the program's first script command answers on a
// FIFO. Prints the medians and the ratio start / posix_spawn (aim: at most 1.5).
//
// Usage: bench_launch_start [rounds]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/catalog_fetches.hpp"
#include "fake_service.hpp"
#include "install_routes.hpp"
#include "managed/files/digest.hpp"
#include "managed/sessions/launch.hpp"
#include "managed/state/policy.hpp"
#include "managed/state/records.hpp"
#include "net/launcher_http.hpp"
#include "platform/job.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace quillmere;

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool wait_ping(int fifo) {
  pollfd p{fifo, POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) return false;
  char c;
  return ::read(fifo, &c, 1) == 1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  char pattern[] = "/tmp/quillmere-launch-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  const fs::path fifo_path = root / "first-instruction";
  ::mkfifo(fifo_path.c_str(), 0600);
  // Held open for reading (and writing, so it never reports an end) for the whole run.
  const int fifo = ::open(fifo_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);

  // The service with a bootstrap document, and an installed build whose entry is the fake game.
  fake_service::Server server;
  auto catalog = std::make_shared<fake_service::InstallCatalog>();
  fake_service::add_install_routes(server, catalog);
  if (auto failed = server.start()) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }
  net::ServiceSettings settings;
  settings.origin = server.origin();
  net::LauncherHttp http(settings);

  const fs::path managed_builds = root / "managed-builds";
  const managed::ManagedRoot build{managed_builds, "bench"};
  const fs::path install_root = managed_builds / "content";
  const fs::path version_dir =
      install_root / ".qvz-managed" / managed::build_hash("bench") / "version-bench1";
  fs::create_directories(version_dir / "bin");
  fs::copy_file(QUILLMERE_FAKE_GAME, version_dir / "bin/Orvik.exe");
  // The game reads its script from beside itself (a launched game gets the environment this process started
  // with, so a variable set here would not reach it).
  std::ofstream(version_dir / "bin/fake-game.script") << "ping " << fifo_path.string() << "\nexit 0\n";
  managed::Record record;
  record.root = install_root;
  record.current = 0;
  managed::Version v;
  v.directory = "version-bench1";
  v.release_id = "r1";
  v.version = "1.0";
  v.asset_id = "a";
  v.digest = std::string(64, 'a');
  v.entry = "bin/Orvik.exe";
  v.arguments = {"--execute"};
  v.files = {{"bin/Orvik.exe", *managed::file_sha256_hex(version_dir / "bin/Orvik.exe")}};
  record.versions.push_back(v);
  if (!managed::write_state_record(managed::state_record_path(build), record)) {
    std::fprintf(stderr, "no record\n");
    return 1;
  }

  std::vector<double> policy_ms, verify_ms, start_ms, spawn_ms, job_ms, fork_ms;
  for (int r = 0; r < rounds; ++r) {
    // As the launch action does: the job host starts, then the policy refresh runs beside it.
    auto t = Clock::now();
    platform::Job::prepare();
    auto fetched = catalog::fetch_bootstrap(http, std::nullopt, std::nullopt);
    if (!fetched || !fetched->value) {
      std::fprintf(stderr, "the policy fetch failed\n");
      return 1;
    }
    (void)managed::write_options_policy(managed_builds, fetched->value->client_policy.revoked_build_ids,
                                        fetched->value->client_policy.revoked_digests);
    policy_ms.push_back(since(t));

    t = Clock::now();
    auto entry = managed::resolve_build_entry(build, install_root, v);
    verify_ms.push_back(since(t));
    if (!entry) {
      std::fprintf(stderr, "entry: %s\n", std::string(managed::error_code_text(entry.error())).c_str());
      return 1;
    }

    managed::GameSpawn spawn;
    spawn.build_id = "bench";
    spawn.program = entry->entry;
    spawn.working_directory = entry->version_dir;
    spawn.arguments = v.arguments;
    spawn.attempt =
        managed::AttemptInfo{managed_builds, v.version, v.release_id, v.asset_id, std::nullopt, std::nullopt};
    t = Clock::now();
    auto running = managed::spawn_game_process(spawn, managed::FileLock{});
    if (!running || !wait_ping(fifo)) {
      std::fprintf(stderr, "the start failed\n");
      return 1;
    }
    start_ms.push_back(since(t));
    // Let it end and record its run, as a poll would.
    while ((*running)->job->active_processes() > 0) ::usleep(1000);
    running->reset();

    {
      platform::JobSpawn js;
      js.program = entry->entry;
      js.arguments = v.arguments;
      js.environment = platform::startup_environment();
      js.working_directory = entry->version_dir;
      t = Clock::now();
      auto job = platform::Job::start(js);
      if (!job || !wait_ping(fifo)) return 1;
      job_ms.push_back(since(t));
      while (job->job->active_processes() > 0) ::usleep(1000);
    }
    {
      t = Clock::now();
      const pid_t child = ::fork();
      if (child == 0) ::_exit(0);
      fork_ms.push_back(since(t));
      ::waitpid(child, nullptr, 0);
    }
    const std::string program = entry->entry.string();
    char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--execute"), nullptr};
    t = Clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ) != 0 || !wait_ping(fifo))
      return 1;
    spawn_ms.push_back(since(t));
    ::waitpid(pid, nullptr, 0);
  }
  server.stop();
  fs::remove_all(root);
  const double start = median(start_ms), bare = median(spawn_ms);
  std::printf("launch to the game's first instruction, medians of %d rounds:\n", rounds);
  std::printf("  policy refresh:      %8.3f ms\n", median(policy_ms));
  std::printf("  entry verification:  %8.3f ms\n", median(verify_ms));
  std::printf("  start (job, spawn, drains, monitor): %8.3f ms\n", start);
  std::printf("    (a job started with no host ready, alone: %8.3f ms)\n", median(job_ms));
  std::printf("    (a fork of this process alone, for comparison: %.3f ms)\n", median(fork_ms));
  std::printf("  bare posix_spawn of the same program: %8.3f ms\n", bare);
  std::printf("ratio start / posix_spawn: %.2f (aim: at most 1.5): %s\n", start / bare,
              start / bare <= 1.5 ? "met" : "NOT met");
  return 0;
}
