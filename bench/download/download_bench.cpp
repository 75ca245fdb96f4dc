// Downloads one 1 GiB file from the loopback fake service with run_blocking_download and with the curl
// command line, alternating, and prints the ratio (curl's time / ours; 1.0 = as fast as curl, higher is
// faster). Both write into the same folder; ours also verifies the SHA-256 before it renames the file, and
// its time is given with and without that step (the transfer alone is measured from the first progress
// record to the last).
//
// Usage: bench_download [folder] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fake_service.hpp"
#include "managed/download/resumable_download.hpp"
#include "managed/files/digest.hpp"
#include "managed/transfer/transfer_registry.hpp"
#include "release_files.hpp"
#include "url/url.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quillmere;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  // The fixed subfolder is always appended, so the remove_all calls delete only that subfolder and
  // not the folder the user named.
  const std::filesystem::path folder =
      std::filesystem::path(argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string()) /
      "quillmere-download-bench";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  constexpr std::size_t size = 1ull << 30;
  // The error returns below leave the folder in place, so leftovers of a failed run are cleared
  // here.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);

  auto content = std::make_shared<const std::string>(fake_service::release_bytes(size, 7));
  // Hashed once before any timing; the download is given this digest as the expected value.
  const std::string digest = managed::sha256_hex_bytes(*content);
  fake_service::Server server;
  fake_service::serve_release_file(server, "/o/r/releases/download/v1/big.bin", content);
  if (auto error = server.start()) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  const std::string url = "https://code.quillmere.test/o/r/releases/download/v1/big.bin";
  // The curl form is HOST:PORT:CONNECT-HOST:CONNECT-PORT, and the two empty leading fields match
  // any host and port. The URL keeps its test host name while the connection goes to loopback. The
  // port is read after start() has succeeded.
  const std::string connect_to = "::127.0.0.1:" + std::to_string(server.port());

  managed::DownloadNetwork network;
  network.hosts = {"code.quillmere.test",
                   {"a1.quillmere.test", "a2.quillmere.test"},
                   {"p1.quillmere.test", "p2.quillmere.test"},
                   "u.quillmere.test"};
  // The same redirect that curl gets on its command line, so both clients reach the same server.
  network.connect_to = {connect_to};
  auto registry = std::make_shared<managed::TransferRegistry>();

  // Larger than any real time, so the first round replaces each of them.
  double best_ours = 1e300, best_transfer = 1e300, best_curl = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const auto target_path = folder / "ours.bin";
    std::filesystem::remove(target_path);
    managed::DownloadTarget target{folder / "ours.partial", target_path, size, digest};
    auto job = managed::register_transfer(registry, "bench");
    if (!job) return 1;
    // A zero time point means that no progress record has arrived yet. Both are declared before
    // the reporter because its callback holds references to them.
    Clock::time_point first{}, last{};
    managed::ProgressReporter reporter(managed::ProgressReporter::Form::install, size, [&](std::string) {
      if (first == Clock::time_point{}) first = Clock::now();
      last = Clock::now();
    });
    const auto start = Clock::now();
    // The 0.0 is the speed cap, here none. The timed span covers everything up to the verified and
    // renamed file.
    auto result = managed::run_blocking_download({*url::parse(url)}, target, job->control(),
                                                 registry->throttle_clock(), 0.0, reporter, network);
    const double ours = seconds(Clock::now() - start);
    if (!result) {
      std::fprintf(stderr, "download failed: %s\n",
                   std::string(managed::error_code_text(result.error())).c_str());
      return 1;
    }
    // Each minimum is kept separately, so the best whole call and the best transfer may come from
    // different rounds.
    best_ours = std::min(best_ours, ours);
    best_transfer = std::min(best_transfer, seconds(last - first));

    const auto curl_path = folder / "curl.bin";
    std::filesystem::remove(curl_path);
    // With --fail an HTTP error status becomes a non-zero exit code, which the check below depends
    // on. --cacert makes curl accept the fake service's certificate.
    const std::string command = "curl -s --fail --http1.1 --cacert '" + fake_service::test_ca_file() +
                                "' --connect-to '" + connect_to + "' -o '" + curl_path.string() + "' '" +
                                url + "'";
    const auto curl_start = Clock::now();
    // file_size throws for a missing file, so it is evaluated only after curl has exited with 0;
    // the comparison then catches a short file. The time includes starting the shell and curl.
    if (std::system(command.c_str()) != 0 || std::filesystem::file_size(curl_path) != size) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    best_curl = std::min(best_curl, seconds(Clock::now() - curl_start));
    // The three parts add up to the whole call. With the first record at 0.05 s, the last at 1.05
    // s and a return at 1.60 s, they are 0.05, 1.00 and 0.55.
    std::printf(
        "round %d: ours %.3f s (until the first byte %.3f s, transfer %.3f s, verify and rename %.3f s), "
        "curl %.3f s\n",
        round + 1, ours, seconds(first - start), seconds(last - first), ours - seconds(last - start),
        seconds(Clock::now() - curl_start));
  }
  std::printf("1 GiB over loopback HTTPS, best of %d\n", rounds);
  // These are decimal megabytes: 1,073,741,824 bytes in 2 s print as 537 MB/s.
  std::printf("  whole call, verified:  %.3f s  (%.0f MB/s)\n", best_ours, size / best_ours / 1e6);
  std::printf("  transfer phase:        %.3f s  (%.0f MB/s)\n", best_transfer, size / best_transfer / 1e6);
  std::printf("  curl -o:               %.3f s  (%.0f MB/s)\n", best_curl, size / best_curl / 1e6);
  std::printf("ratio (curl / ours), whole call: %.2f\n", best_curl / best_ours);
  std::printf("ratio (curl / ours), transfer:   %.2f\n", best_curl / best_transfer);
  server.stop();
  std::filesystem::remove_all(folder);
  return 0;
}
