// Downloads one manual release file of the largest listed size (256 MiB) from the loopback fake service the
// way download_manual_file does it (the catalog and listing checked before and after, the transfer, the
// digest checked by the download and again by the finalisation, the zone mark, the free name), and the same
// file with the curl command line, alternating, both alone and followed by `sha256sum` of what it saved (a
// player who checks a downloaded file does both, and our command verifies its file as well); prints the
// ratios (reference time / ours; 1.0 = as fast as the reference, higher is faster) for the whole command and
// for its transfer phase (first progress record to last).
//
// Usage: bench_manual_download [folder] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/app.hpp"
#include "bridge/reply.hpp"
#include "fake_service.hpp"
#include "managed/files/digest.hpp"
#include "managed/manager/manager.hpp"
#include "managed/manual/manual_download.hpp"
#include "manual_files.hpp"
#include "net/launcher_http.hpp"
#include "release_files.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quillmere;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct NoHost final : bridge::AppHost {
  void emit(std::string_view, std::string) override {}
  void exit(int) override {}
};

// Keeps the times of the progress records.
struct Timestamps final : bridge::MessageSink {
  std::mutex mutex;
  std::vector<Clock::time_point> at;
  void reply(std::uint64_t, bool, std::string) override {}
  void channel_message(std::uint64_t, std::uint64_t, std::uint64_t, std::string) override {
    std::lock_guard lock(mutex);
    at.push_back(Clock::now());
  }
  void channel_end(std::uint64_t, std::uint64_t, std::uint64_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      std::filesystem::path(argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string()) /
      "quillmere-manual-bench";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  constexpr std::size_t size = 256u << 20;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "Downloads");

  fake_service::ManualFile big{"b-1",
                               "owner__repo",
                               "v2",
                               "OrvikRT-big.zip",
                               std::make_shared<const std::string>(fake_service::release_bytes(size, 9)),
                               ""};
  big.digest = "sha256:" + managed::sha256_hex_bytes(*big.content);
  fake_service::Server server;
  const std::string bootstrap = fake_service::manual_bootstrap();
  const std::string listing = fake_service::manual_listing({big});
  server.route("GET", "/api/v1/launcher/bootstrap",
               [&](const fake_service::Request&) { return fake_service::Response::json(bootstrap); });
  server.route("GET", "/api/v1/launcher/downloads",
               [&](const fake_service::Request&) { return fake_service::Response::json(listing); });
  fake_service::serve_release_file(server, big.path(), big.content);
  if (auto error = server.start()) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  const std::string url = "https://" + std::string(fake_service::manual_code_host) + big.path();
  const std::string connect_to = "::127.0.0.1:" + std::to_string(server.port());

  bridge::App app(std::make_shared<NoHost>(), bridge::AppPaths{folder / "data", {}, folder / "Downloads"});
  net::ServiceSettings settings;
  settings.origin = server.origin();
  auto http = std::make_shared<net::LauncherHttp>(settings);
  app.states().manage(http);
  managed::register_manager(app);
  auto network = std::make_shared<managed::DownloadNetwork>();
  network->hosts = {std::string(fake_service::manual_code_host),
                    {"assets1.quillmere.test", "assets2.quillmere.test"},
                    {"proxy1.quillmere.test", "proxy2.quillmere.test"},
                    "update.quillmere.test"};
  network->connect_to = {connect_to};
  app.states().manage(network);
  const managed::ManualFileRequest request{big.build_id, big.project_id, big.tag, big.name,
                                           size,         big.digest,     0};
  const auto saved_folder = folder / "Downloads" / "Quillmere";

  // One check of the catalog and the listing as the command makes it twice (warms the service client too).
  for (int i = 0; i < 2; ++i) {
    const auto t0 = Clock::now();
    auto urls = managed::fetch_manual_download_listing(request, *http, network->hosts);
    std::printf("catalog and listing check: %.3f s (%s)\n", seconds(Clock::now() - t0),
                urls ? "ok" : "failed");
  }
  double best_ours = 1e300, best_transfer = 1e300, best_curl = 1e300, best_checked = 1e300;
  for (int round = 0; round < rounds; ++round) {
    std::filesystem::remove_all(saved_folder);
    auto stamps = std::make_shared<Timestamps>();
    const auto start = Clock::now();
    {
      bridge::ProgressChannel channel(stamps, 1, 1);
      auto saved =
          managed::download_manual_file(app, *http, request, "bench-" + std::to_string(round), channel);
      if (!saved) {
        std::fprintf(stderr, "download failed: %s\n",
                     std::string(managed::error_code_text(saved.error())).c_str());
        return 1;
      }
    }
    const double ours = seconds(Clock::now() - start);
    // The records between "preparing" and "verifying" belong to the transfer.
    const double transfer =
        stamps->at.size() >= 3 ? seconds(stamps->at[stamps->at.size() - 2] - stamps->at[1]) : ours;
    best_ours = std::min(best_ours, ours);
    best_transfer = std::min(best_transfer, transfer);

    const auto curl_path = folder / "Downloads" / "curl.bin";
    std::filesystem::remove(curl_path);
    const std::string command = "curl -s --fail --http1.1 --noproxy '*' --cacert '" +
                                fake_service::test_ca_file() + "' --connect-to '" + connect_to + "' -o '" +
                                curl_path.string() + "' '" + url + "'";
    const auto curl_start = Clock::now();
    if (std::system(command.c_str()) != 0 || std::filesystem::file_size(curl_path) != size) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    const double curl = seconds(Clock::now() - curl_start);
    best_curl = std::min(best_curl, curl);
    // The same download followed by the digest a player would check it with.
    std::filesystem::remove(curl_path);
    const std::string checked_command = command + " && sha256sum '" + curl_path.string() + "' >/dev/null";
    const auto checked_start = Clock::now();
    if (std::system(checked_command.c_str()) != 0) {
      std::fprintf(stderr, "curl and sha256sum failed\n");
      return 1;
    }
    const double checked = seconds(Clock::now() - checked_start);
    best_checked = std::min(best_checked, checked);
    std::filesystem::remove(curl_path);
    const auto& at = stamps->at;
    const double checks = at.size() >= 3 ? seconds(at[1] - start) : 0;
    const double verify = at.size() >= 3 ? seconds(at.back() - at[at.size() - 2]) : 0;
    const double finish = at.size() >= 3 ? ours - seconds(at.back() - start) : 0;
    std::printf(
        "round %d: ours %.3f s (checks before %.3f s, transfer %.3f s, flush and verify %.3f s, second check "
        "and "
        "finalisation %.3f s), curl %.3f s, curl and sha256sum %.3f s\n",
        round + 1, ours, checks, transfer, verify, finish, curl, checked);
  }
  std::printf("256 MiB manual file over loopback HTTPS, best of %d\n", rounds);
  std::printf("  download_manual_file:  %.3f s  (%.0f MB/s)\n", best_ours, size / best_ours / 1e6);
  std::printf("  transfer phase:        %.3f s  (%.0f MB/s)\n", best_transfer, size / best_transfer / 1e6);
  std::printf("  curl -o:               %.3f s  (%.0f MB/s)\n", best_curl, size / best_curl / 1e6);
  std::printf("  curl -o && sha256sum:  %.3f s  (%.0f MB/s)\n", best_checked, size / best_checked / 1e6);
  std::printf("ratio (curl / ours), whole command: %.2f\n", best_curl / best_ours);
  std::printf("ratio (curl / ours), transfer:      %.2f\n", best_curl / best_transfer);
  std::printf("ratio (curl && sha256sum / ours), whole command: %.2f (target at least 1.00: %s)\n",
              best_checked / best_ours, best_checked / best_ours >= 1.0 ? "met" : "NOT met");
  server.stop();
  std::filesystem::remove_all(folder);
  return 0;
}
