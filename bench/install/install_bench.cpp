// Installs a 1 GiB build of 2,000 files from the loopback fake service end to end through the headless
// runner (policy and packages fetches, download, SHA-256 verification, extraction with per-file digests,
// entry check, activation) and compares it with what a player would do by hand: `curl -o` of the same
// archive followed by `unzip -q` into the same file system. Prints ours / reference; at most 0.8 is the aim.
// Given the Windows tree's runner, it also installs the same files with it under wine each round (the entry
// being the Windows fake game beside that runner) and prints its time beside the Linux runner's (a report:
// wine is not Windows).
//
// Usage: bench_install [folder] [rounds] [build-windows/bin/quillmere-bridge.exe]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge_process.hpp"
#include "fake_service.hpp"
#include "install_routes.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quillmere;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      std::filesystem::path(argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string()) /
      "quillmere-install-bench";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::filesystem::path windows_runner = argc > 3 ? argv[3] : "";
  constexpr std::size_t files = 2000;
  constexpr std::size_t total = 1ull << 30;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);

  // 2,000 files of incompressible bytes, 1 GiB in all, plus the entry program: this machine's for the Linux
  // runner, the Windows fake game for the Windows runner (which checks its entry for a Windows program).
  const std::string bytes = fake_service::release_bytes(total, 11);
  const auto release_with = [&](std::string entry_program, const std::string& asset,
                                const std::string& name) {
    std::vector<fake_service::ZipFile> entries;
    entries.push_back({"bin/game.exe", std::move(entry_program)});
    for (std::size_t i = 0; i < files - 1; ++i) {
      const std::size_t size = total / (files - 1);
      entries.push_back({"data/pack" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".bin",
                         bytes.substr(i * size, size)});
    }
    fake_service::InstallRelease release;
    release.release_id = "b1";
    release.version = "1.0";
    release.asset_id = asset;
    release.name = name;
    release.entry = "bin/game.exe";
    release.bytes = std::make_shared<const std::string>(fake_service::build_stored_zip(entries));
    return release;
  };
  const fake_service::InstallRelease release =
      release_with(fake_service::fixture_program(), "bench-zip", "bench.zip");
  const std::uint64_t archive = release.bytes->size();
  const std::string digest = release.digest();
  auto catalog = std::make_shared<fake_service::InstallCatalog>();
  catalog->add_build({"bench", "https://github.com/o/r/releases", {release}, std::nullopt});
  std::string windows_digest;
  if (!windows_runner.empty()) {
    std::ifstream in(windows_runner.parent_path() / "fake-game.exe", std::ios::binary);
    std::string game((std::istreambuf_iterator<char>(in)), {});
    if (game.empty()) {
      std::fprintf(stderr, "no fake-game.exe beside %s\n", windows_runner.string().c_str());
      return 1;
    }
    const fake_service::InstallRelease windows =
        release_with(std::move(game), "bench-windows-zip", "bench-windows.zip");
    windows_digest = windows.digest();
    catalog->add_build({"bench-windows", "https://github.com/o/r/releases", {windows}, std::nullopt});
  }
  fake_service::Server server;
  fake_service::add_install_routes(server, catalog);
  if (auto error = server.start()) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  const std::string port = std::to_string(server.port());
  const auto request_for = [](const std::string& build, const std::string& asset, const std::string& sha) {
    return R"({"request":{"buildId":")" + build + R"(","releaseId":"b1","assetId":")" + asset +
           R"(","digest":"sha256:)" + sha +
           R"(","speedCapMbps":0},"jobId":"bench","onProgress":"__CHANNEL__:1"})";
  };
  const std::string request = request_for("bench", "bench-zip", digest);
  const std::string windows_request = request_for("bench-windows", "bench-windows-zip", windows_digest);

  // One install of the build through a runner started by `program` (empty: the Linux runner) with its data in
  // `data_arg`; its seconds, or a negative value when it failed.
  const auto install_with = [&](const std::vector<std::string>& program, const std::string& data_arg,
                                std::vector<std::string> env, const std::string& request, int round,
                                const char* who) -> double {
    testing::BridgeProcess runner(
        {"--data-dir", data_arg, "--service-origin", server.origin(), "--map-download-hosts", port},
        std::move(env), std::nullopt, program);
    (void)runner.call("managed_build_state", R"({"buildId":"bench"})",
                      std::chrono::minutes(2));  // the process is up
    const auto start = Clock::now();
    const std::uint64_t id = runner.send("managed_install", request);
    // When the download starts and when it is complete, from the progress records as they arrive.
    Clock::time_point downloading{}, verifying{};
    for (;;) {
      for (const auto& record : runner.channel(id)) {
        if (record.end) continue;
        const std::string phase = record.message.find("phase")->as_string();
        if (phase == "downloading" && downloading == Clock::time_point{}) downloading = Clock::now();
        if (phase == "verifying" && verifying == Clock::time_point{}) verifying = Clock::now();
      }
      // A failed install ends its channel without ever verifying.
      const auto records = runner.channel(id);
      if (verifying != Clock::time_point{} || (!records.empty() && records.back().end)) break;
      if (Clock::now() - start > std::chrono::minutes(5)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto reply = runner.wait(id, std::chrono::minutes(5));
    const double took = seconds(Clock::now() - start);
    if (!reply.ok) {
      std::fprintf(stderr, "%s install failed: %s\n", who, reply.text.c_str());
      return -1;
    }
    std::printf(
        "round %d (%s): until the download starts %.3f s, download %.3f s, verify to activation %.3f s\n",
        round + 1, who, seconds(downloading - start), seconds(verifying - downloading),
        seconds(Clock::now() - verifying));
    return took;
  };

  double best_ours = 1e300, best_reference = 1e300, best_curl = 1e300, best_windows = 1e300;
  bool windows_failed = false;
  for (int round = 0; round < rounds; ++round) {
    // Ours: a fresh launcher data folder each round, the command as the page sends it.
    const auto data = folder / "data";
    std::filesystem::remove_all(data);
    const double ours = install_with({}, data.string(), {}, request, round, "Linux runner");
    if (ours < 0) return 1;
    std::filesystem::remove_all(data);
    if (!windows_runner.empty()) {
      // The Windows runner sees the Linux root as drive Z:.
      std::string windows_data = "Z:" + std::filesystem::absolute(data).string();
      for (char& c : windows_data) {
        if (c == '/') c = '\\';
      }
      const auto prefix =
          std::filesystem::absolute(windows_runner).parent_path().parent_path() / "wineprefix";
      const double windows = install_with({"wine", windows_runner.string()}, windows_data,
                                          {"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all"},
                                          windows_request, round, "Windows runner under wine");
      if (windows < 0)
        windows_failed = true;
      else
        best_windows = std::min(best_windows, windows);
      std::filesystem::remove_all(data);
    }
    std::filesystem::remove_all(data);

    // The reference: the same archive fetched with curl and unpacked with unzip, in the same folder.
    const auto zip = folder / "bench.zip";
    const auto unpacked = folder / "unzipped";
    std::filesystem::remove(zip);
    std::filesystem::remove_all(unpacked);
    const std::string curl = "curl -s --fail --http1.1 --cacert '" + fake_service::test_ca_file() +
                             "' --connect-to '::127.0.0.1:" + port + "' -o '" + zip.string() +
                             "' 'https://code.quillmere.test/o/r/releases/download/b1/bench.zip'";
    const std::string unzip = "unzip -q '" + zip.string() + "' -d '" + unpacked.string() + "'";
    const auto start = Clock::now();
    if (std::system(curl.c_str()) != 0 || std::filesystem::file_size(zip) != archive) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    const double curl_time = seconds(Clock::now() - start);
    if (std::system(unzip.c_str()) != 0) {
      std::fprintf(stderr, "unzip failed\n");
      return 1;
    }
    const double reference = seconds(Clock::now() - start);
    std::filesystem::remove(zip);
    std::filesystem::remove_all(unpacked);
    best_ours = std::min(best_ours, ours);
    best_reference = std::min(best_reference, reference);
    best_curl = std::min(best_curl, curl_time);
    std::printf("round %d: install %.3f s, curl -o %.3f s + unzip -q %.3f s = %.3f s\n", round + 1, ours,
                curl_time, reference - curl_time, reference);
  }
  std::printf("1 GiB build of %zu files over loopback HTTPS, best of %d\n", files, rounds);
  std::printf("  managed_install:        %.3f s\n", best_ours);
  std::printf("  curl -o, then unzip -q: %.3f s (curl alone %.3f s)\n", best_reference, best_curl);
  std::printf("ratio (install / reference): %.2f (aim: at most 0.80)\n", best_ours / best_reference);
  if (!windows_runner.empty()) {
    if (windows_failed || best_windows > 1e299) {
      std::printf("  Windows runner under wine: failed (see above)\n");
    } else {
      std::printf(
          "  Windows runner under wine: %.3f s, %.2f times the Linux runner's (a report: wine is not "
          "Windows)\n",
          best_windows, best_windows / best_ours);
    }
  }
  server.stop();
  std::filesystem::remove_all(folder);
  return 0;
}
