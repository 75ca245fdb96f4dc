// install_self_update through the runner against a fake update host: the update is verified, written to a
// private folder, started (a small script that records that it ran) and the launcher exits 0; a tampered,
// re-signed or changed release is refused and nothing starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge_process.hpp"
#include "fake_service.hpp"
#include "minisign_signer.hpp"
#include "services/update/self_update.hpp"
#include "services/update/update_download.hpp"

namespace {

using namespace quillmere;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fake = quillmere::fake_service;
namespace qt = quillmere::testing;

// A release key made for the run; only its public half and signatures ever leave the test. The manifest's
// "signature" is the base64 of a whole prehashed minisign signature file.
struct ReleaseKey {
  qt::Signer signer;
  std::string setting() const { return signer.public_key_setting(); }
  std::string sign(std::string_view data, std::string_view comment) const {
    return qt::b64(signer.sign(data, comment));
  }
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class SelfUpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qm-update-install-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tmp");
    marker_ = dir_ / "installer-ran";
    installer_ = "#!/bin/sh\n{ echo \"ran from $0\"; stat -L -c %a \"$0\"; } > '" + marker_.string() +
                 ".tmp'\ncat \"$0\" > '" + marker_.string() + ".bytes'\nmv '" + marker_.string() + ".tmp' '" +
                 marker_.string() + "'\n";
    installer_ += "# " + std::string(64 * 1024, 'x') + "\n";  // big enough to arrive in several chunks
    server_.route("GET", std::string(services::update_manifest_path), [this](const fake::Request&) {
      const int n = manifests_++;
      return fake::Response::json(manifest_for(n));
    });
    server_.route("GET", "/downloads/quillmere-9.1.0.bin",
                  [this](const fake::Request&) { return download_; });
    ASSERT_FALSE(server_.start().has_value());
    signature_ = key_.sign(installer_, "timestamp:1765000000\tfile:quillmere-9.1.0.bin\tversion:9.1.0");
    download_ = fake::Response::text(200, installer_);
    manifest_for = [this](int) {
      return manifest("9.1.0", server_.origin() + "/downloads/quillmere-9.1.0.bin", signature_);
    };
  }
  void TearDown() override {
    server_.stop();
    fs::remove_all(dir_);
  }
  static std::string manifest(const std::string& version, const std::string& url,
                              const std::string& signature) {
    return R"({"version":")" + version + R"(","notes":"n","platforms":{"linux-x86_64":{"url":")" + url +
           R"(","signature":")" + signature + R"("}}})";
  }
  std::unique_ptr<qt::BridgeProcess> runner(std::string key = {}) {
    const std::string section = R"({"endpoints":[")" + server_.origin() +
                                std::string(services::update_manifest_path) + R"("],"pubkey":")" +
                                (key.empty() ? key_.setting() : key) + R"(","requireSignedVersion":true})";
    return std::make_unique<qt::BridgeProcess>(
        std::vector<std::string>{"--data-dir", dir_.string(), "--updater-section", section},
        std::vector<std::string>{"no_proxy=*", "NO_PROXY=*", "TMPDIR=" + (dir_ / "tmp").string()});
  }
  std::vector<std::string> phases(qt::BridgeProcess& p, std::uint64_t id) {
    std::vector<std::string> out;
    for (const auto& m : p.channel(id))
      if (!m.end) out.push_back(m.message.find("phase")->as_string());
    return out;
  }
  std::size_t downloads() const { return server_.log_for("/downloads/quillmere-9.1.0.bin").size(); }

  fs::path dir_, marker_;
  std::string installer_, signature_;
  ReleaseKey key_;
  fake::Server server_;
  std::atomic<int> manifests_{0};
  fake::Response download_;
  std::function<std::string(int)> manifest_for;
};

TEST_F(SelfUpdateInstall, AVerifiedUpdateStartsAndTheLauncherExits) {
  download_.fault = fake::Fault::slow_body;
  download_.chunk = 8 * 1024;
  download_.delay = 40ms;
  auto p = runner();
  const auto id = p->send("install_self_update", R"({"version":"9.1.0","onProgress":"__CHANNEL__:1"})");
  EXPECT_EQ(p->finish(30s), 0);
  for (int i = 0; i < 100 && !fs::exists(marker_); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(marker_));
  // It was started from the descriptor of the checked file (owner-only), not by a path that could be
  // swapped, and its private folder under the temporary folder is gone once it started.
  const std::string ran = read_all(marker_);
  EXPECT_TRUE(ran.starts_with("ran from /dev/fd/")) << ran;
  EXPECT_TRUE(ran.ends_with("\n700\n")) << ran;
  EXPECT_EQ(read_all(marker_.string() + ".bytes"), installer_);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));

  const auto records = p->channel(id);
  const auto names = phases(*p, id);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[names.size() - 2], "verifying");
  EXPECT_EQ(names.back(), "installing");
  // About 60 ms per 8 KiB over 64 KiB: throttled to one record per 100 ms, the first at once.
  const std::size_t downloading = names.size() - 2;
  EXPECT_GE(downloading, 2u);
  EXPECT_LE(downloading, 6u);
  const auto& first = records.front().message;
  EXPECT_EQ(first.find("totalBytes")->as_integer().magnitude, installer_.size());
  EXPECT_EQ(server_.log_for("/downloads/quillmere-9.1.0.bin").front().headers.empty(), false);
  EXPECT_EQ(manifests_, 2);
}

TEST_F(SelfUpdateInstall, ATamperedOrResignedFileIsRefusedAfterVerifying) {
  std::string tampered = installer_;
  tampered[20] ^= 1;
  ReleaseKey other;
  const std::string other_sig = other.sign(installer_, "timestamp:1\tversion:9.1.0");
  const std::string wrong_version = key_.sign(installer_, "timestamp:1\tversion:9.1.00");
  struct Case {
    std::string body, signature;
  } cases[] = {{tampered, signature_}, {installer_, other_sig}, {installer_, wrong_version}};
  for (const auto& c : cases) {
    download_ = fake::Response::text(200, c.body);
    download_.chunk = c.body.size();
    signature_ = c.signature;
    auto p = runner();
    const auto id = p->send("install_self_update", R"({"version":"9.1.0","onProgress":"__CHANNEL__:1"})");
    EXPECT_EQ(p->wait(id).error(), "update-signature-invalid");
    const auto names = phases(*p, id);
    EXPECT_EQ(names, (std::vector<std::string>{"downloading", "verifying"}));
    EXPECT_EQ(p->finish(), 0);
  }
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(SelfUpdateInstall, AChangedReleaseIsNeverInstalled) {
  // The version the player confirmed is no longer the one offered: nothing is downloaded.
  auto p = runner();
  EXPECT_EQ(p->call("install_self_update", R"({"version":"9.0.0","onProgress":"__CHANNEL__:1"})").error(),
            "update-changed");
  EXPECT_EQ(downloads(), 0u);
  // Republished between the two checks: same version and address, another signature.
  const std::string republished = key_.sign(installer_, "timestamp:1765000999\tversion:9.1.0");
  manifest_for = [&](int n) {
    return manifest("9.1.0", server_.origin() + "/downloads/quillmere-9.1.0.bin",
                    n % 2 ? republished : signature_);
  };
  EXPECT_EQ(p->call("install_self_update", R"({"version":"9.1.0","onProgress":"__CHANNEL__:1"})").error(),
            "update-changed");
  EXPECT_EQ(downloads(), 1u);
  // A plain-http download address, even to this machine.
  manifest_for = [&](int) {
    return manifest("9.1.0",
                    "http://127.0.0.1:" + std::to_string(server_.port()) + "/downloads/quillmere-9.1.0.bin",
                    signature_);
  };
  EXPECT_EQ(p->call("install_self_update", R"({"version":"9.1.0","onProgress":"__CHANNEL__:1"})").error(),
            "update-config-invalid");
  // The download is gone.
  manifest_for = [&](int) {
    return manifest("9.1.0", server_.origin() + "/downloads/missing.bin", signature_);
  };
  EXPECT_EQ(p->call("install_self_update", R"({"version":"9.1.0","onProgress":"__CHANNEL__:1"})").error(),
            "update-unreachable");
  EXPECT_EQ(p->finish(), 0);
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(SelfUpdateInstall, OneAtATimeAndNeverBesideARunningBuild) {
  download_.fault = fake::Fault::slow_body;
  download_.chunk = 4 * 1024;
  download_.delay = 100ms;
  {
    auto p = runner();
    const auto first = p->send("install_self_update", R"({"version":"9.1.0","onProgress":"__CHANNEL__:1"})");
    for (int i = 0; i < 100 && downloads() == 0; ++i) std::this_thread::sleep_for(20ms);
    const auto second = p->send("install_self_update", R"({"version":"9.1.0","onProgress":"__CHANNEL__:2"})");
    EXPECT_EQ(p->wait(second, 5s).error(), "update-in-progress");
    EXPECT_TRUE(p->channel(second).empty() || p->channel(second).front().end);
    EXPECT_EQ(p->finish(30s), 0);  // the first one completes and ends the launcher
    (void)first;
  }
  fs::remove(marker_);
  // A build that starts during the download stops the install after the verification and the second check.
  fs::create_directories(dir_ / "managed-builds");
  const int fd =
      ::open((dir_ / "managed-builds" / "runtime.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  server_.clear_log();
  manifests_ = 0;
  auto p = runner();
  const auto during = p->send("install_self_update", R"({"version":"9.1.0","onProgress":"__CHANNEL__:1"})");
  for (int i = 0; i < 100 && downloads() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(p->wait(during, 30s).error(), "managed-build-active");
  EXPECT_EQ(phases(*p, during).back(), "verifying");
  EXPECT_EQ(manifests_, 2);
  EXPECT_FALSE(fs::exists(marker_));
  // Held from the start: nothing is even requested.
  server_.clear_log();
  EXPECT_EQ(p->call("install_self_update", R"({"version":"9.1.0","onProgress":"__CHANNEL__:1"})").error(),
            "managed-build-active");
  EXPECT_TRUE(server_.log().empty());
  ::close(fd);
  // Without a release key in the settings, there is nothing to install.
  auto unkeyed = runner(std::string(services::updater_placeholder_key));
  EXPECT_EQ(
      unkeyed->call("install_self_update", R"({"version":"9.1.0","onProgress":"__CHANNEL__:1"})").error(),
      "update-unavailable");
}

TEST(UpdateDownload, ContentLengthIsAPlainUnsignedNumber) {
  EXPECT_EQ(services::read_content_length("65536"), 65536u);
  EXPECT_EQ(services::read_content_length("+12"), 12u);
  EXPECT_EQ(services::read_content_length("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-1", "12a", "1 2", "0x10", "18446744073709551616"})
    EXPECT_EQ(services::read_content_length(bad), std::nullopt) << bad;
}

}  // namespace
