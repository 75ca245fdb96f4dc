// Measures how long a running download takes to stop after a pause request: while data flows at full
// speed, while it is paced by a low speed cap, and while the server has gone silent in mid-body. Prints the
// median and the 95th percentile of each (aim: under 100 ms at the 95th percentile while data flows or is
// paced; a silent server is only noticed at the client's next tick, about once a second).
//
// Usage: bench_pause_latency [samples]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_service.hpp"
#include "managed/download/resumable_download.hpp"
#include "managed/files/digest.hpp"
#include "managed/transfer/transfer_registry.hpp"
#include "release_files.hpp"
#include "url/url.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quillmere;
using namespace std::chrono_literals;

struct Mode {
  const char* name;
  double cap;
  fake_service::ReleaseOptions options;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 40;
  const auto folder = std::filesystem::temp_directory_path() /
                      ("quillmere-pause-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  constexpr std::size_t size = 256ull << 20;
  auto content = std::make_shared<const std::string>(fake_service::release_bytes(size, 3));
  const std::string digest = managed::sha256_hex_bytes(*content);

  fake_service::ReleaseOptions stalling;
  stalling.fault = fake_service::Fault::stall_mid_body;
  stalling.cut_after = 4 << 20;
  stalling.delay = 1h;
  const std::vector<Mode> modes = {
      {"data flowing", 0.0, {}}, {"paced at 8 Mbit/s", 8.0, {}}, {"server silent", 0.0, stalling}};

  fake_service::Server server;
  if (auto error = server.start()) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  managed::DownloadNetwork network;
  network.hosts = {"code.quillmere.test",
                   {"a1.quillmere.test", "a2.quillmere.test"},
                   {"p1.quillmere.test", "p2.quillmere.test"},
                   "u.quillmere.test"};
  network.connect_to = {"::127.0.0.1:" + std::to_string(server.port())};
  network.timings.read = 60s;  // the silent server must not end the attempt before the pause does
  const std::string path = "/o/r/releases/download/v1/big.bin";
  const auto url = *url::parse("https://code.quillmere.test" + path);
  auto registry = std::make_shared<managed::TransferRegistry>();
  std::mt19937 random(5);

  for (const Mode& mode : modes) {
    fake_service::serve_release_file(server, path, content, [o = mode.options](std::size_t) { return o; });
    std::vector<double> latencies;
    for (int i = 0; i < samples; ++i) {
      std::filesystem::remove(folder / "p.partial");
      managed::DownloadTarget target{folder / "p.partial", folder / "p.bin", size, digest};
      auto job = managed::register_transfer(registry, "job");
      if (!job) return 1;
      managed::ProgressReporter reporter(managed::ProgressReporter::Form::install, size, nullptr);
      Clock::time_point asked;
      std::jthread pauser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 200));
        asked = Clock::now();
        (void)managed::set_transfer_action(*registry, "job", managed::TransferAction::pause);
      });
      auto result = managed::run_blocking_download({url}, target, job->control(), registry->throttle_clock(),
                                                   mode.cap, reporter, network);
      const auto ended = Clock::now();
      pauser.join();
      if (result || result.error() != managed::ManagedError::download_paused) {
        std::fprintf(stderr, "%s: the download did not end paused\n", mode.name);
        return 1;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(ended - asked).count());
    }
    std::printf("%-20s p50 %7.1f ms   p95 %7.1f ms   (%d samples)\n", mode.name, percentile(latencies, 0.5),
                percentile(latencies, 0.95), samples);
  }
  server.stop();
  std::filesystem::remove_all(folder);
  return 0;
}
