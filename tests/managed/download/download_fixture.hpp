// The fake service serving release files under fixed host names (all mapped to the one loopback server),
// and a temporary folder for the partial and final files.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "managed/download/mirror_urls.hpp"
#include "managed/download/resumable_download.hpp"
#include "managed/files/digest.hpp"
#include "managed/transfer/transfer_registry.hpp"
#include "platform/random.hpp"
#include "release_files.hpp"

namespace quillmere::managed::testing {

inline DownloadHosts test_hosts() {
  return {"code.quillmere.test",
          {"assets1.quillmere.test", "assets2.quillmere.test"},
          {"proxy1.quillmere.test", "proxy2.quillmere.test"},
          "update.quillmere.test"};
}

// Records the progress texts a download sends.
struct ProgressLog {
  std::mutex mutex;
  std::vector<std::string> records;
  std::vector<std::chrono::steady_clock::time_point> sent;
  ProgressSink sink() {
    return [this](std::string json) {
      std::lock_guard lock(mutex);
      records.push_back(std::move(json));
      sent.push_back(std::chrono::steady_clock::now());
    };
  }
  std::vector<std::chrono::steady_clock::time_point> times() {
    std::lock_guard lock(mutex);
    return sent;
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return records;
  }
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server.start(), std::nullopt);
    network.hosts = test_hosts();
    network.connect_to = {"::127.0.0.1:" + std::to_string(server.port())};
    network.timings.connect = std::chrono::milliseconds(2000);
    network.timings.read = std::chrono::milliseconds(1500);
    network.timings.slow_window = std::chrono::seconds(2);
    // Unique per process: the plain and the sanitizer trees may run these tests at the same time.
    dir = std::filesystem::temp_directory_path() / ("quillmere-download-" + platform::random_alphanumeric(8));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    registry = std::make_shared<TransferRegistry>();
    auto registered = register_transfer(registry, "job");
    ASSERT_TRUE(registered);
    registration.emplace(std::move(*registered));
  }
  void TearDown() override {
    server.stop();
    std::filesystem::remove_all(dir);
  }

  // A file of `size` bytes to serve and its target in the temporary folder.
  std::shared_ptr<const std::string> make_file(std::size_t size, unsigned seed = 1) {
    content = std::make_shared<const std::string>(fake_service::release_bytes(size, seed));
    target.partial = dir / "download.partial";
    target.final_path = dir / "package.zip";
    target.size = size;
    target.digest = sha256_hex_bytes(*content);
    return content;
  }

  static url::Url url(const std::string& text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(url::Url{});
  }

  std::expected<void, ManagedError> run(const std::vector<url::Url>& urls, double cap = 0.0,
                                        ProgressReporter::Form form = ProgressReporter::Form::install) {
    ProgressReporter reporter(form, target.size, progress.sink());
    return run_blocking_download(urls, target, registration->control(), registry->throttle_clock(), cap,
                                 reporter, network);
  }

  // Starts a fresh job for the next run (a paused or cancelled control stays so).
  void new_job(const std::string& id) {
    registration.reset();
    auto registered = register_transfer(registry, id);
    ASSERT_TRUE(registered);
    registration.emplace(std::move(*registered));
  }

  std::string on_disk(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fake_service::Server server;
  DownloadNetwork network;
  std::filesystem::path dir;
  std::shared_ptr<TransferRegistry> registry;
  std::optional<TransferRegistration> registration;
  std::shared_ptr<const std::string> content;
  DownloadTarget target;
  ProgressLog progress;
};

}  // namespace quillmere::managed::testing
