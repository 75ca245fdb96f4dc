// The install scenario served in this process on loopback, and the headless runner pointed at it (service
// origin and download hosts), with its own data folder per test.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../platform/scratch.hpp"
#include "bridge_process.hpp"
#include "fake_service.hpp"
#include "install_routes.hpp"
#include "json/read.hpp"
#include "managed/state/paths.hpp"

namespace quillmere::managed::testing {

// A missing file reads as an empty string, so a test that must tell missing from empty has to
// check that the file exists. Binary mode keeps the bytes as they are on disk.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders and replaces an existing file. The stream is a temporary that
// closes at the end of the statement, so the text is written out before the caller goes on.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Base for tests that drive a real runner process against the local service. The server runs for
// the whole test, while the runner can be replaced with restart; what carries over from one runner
// to the next is the data folder.
class InstallFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog = fake_service::demo_install_catalog();
    // The routes are added before the server starts. Tests look up releases in the same catalog,
    // so the digests they send match what is served.
    fake_service::add_install_routes(server, catalog);
    ASSERT_EQ(server.start(), std::nullopt);
    data = scratch.root() / "data";
  }
  void TearDown() override {
    // The runner goes before the server it talks to.
    bridge.reset();
    server.stop();
  }

  // Reads the server's origin and port, so it is for use after SetUp has started the server. Extra
  // arguments, such as --crash-at with its point, go last.
  std::vector<std::string> runner_args(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args{"--data-dir",    data.string(),          "--service-origin",
                                  server.origin(), "--map-download-hosts", std::to_string(server.port())};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  quillmere::testing::BridgeProcess& runner() {
    // Started on first use, so a test that calls restart first never launches a runner with the
    // plain arguments.
    if (!bridge) bridge = std::make_unique<quillmere::testing::BridgeProcess>(runner_args());
    return *bridge;
  }
  // A fresh runner process (the next launch of the program).
  void restart(const std::vector<std::string>& extra = {}) {
    // Assigning alone would construct the new process while the old object still exists, with both
    // on the same data folder.
    bridge.reset();
    bridge = std::make_unique<quillmere::testing::BridgeProcess>(runner_args(extra));
  }

  // The install request of a release as the page sends it.
  std::string request_json(const std::string& build, const std::string& release,
                           std::string extra = "") const {
    // An unknown release fails the test but does not stop it, so the placeholders below keep the
    // request well formed. The extra text goes in just before the closing brace and has to bring
    // its own leading comma.
    auto r = catalog->release(build, release);
    EXPECT_TRUE(r) << build << " " << release;
    const std::string digest = r ? "sha256:" + r->digest() : "x";
    return R"({"buildId":")" + build + R"(","releaseId":")" + release + R"(","assetId":")" +
           (r ? r->asset_id : "x") + R"(","digest":")" + digest + R"(","speedCapMbps":0)" + extra + "}";
  }
  std::string install_args(const std::string& build, const std::string& release, const std::string& job,
                           std::string extra = "") const {
    return R"({"request":)" + request_json(build, release, std::move(extra)) + R"(,"jobId":")" + job +
           R"(","onProgress":"__CHANNEL__:7"})";
  }
  quillmere::testing::Reply install(const std::string& build, const std::string& release,
                                    const std::string& job = "job-1", std::string extra = "") {
    // The default job id is the same for each call, so a test that installs twice passes its own
    // for the second. If the runner dies during the call, this throws.
    return runner().call("managed_install", install_args(build, release, job, std::move(extra)));
  }
  // The request's progress records once its channel has ended (the end may follow the reply).
  std::vector<quillmere::testing::ChannelMessage> channel_records(std::uint64_t id) {
    // Polls for at most ten seconds. On a timeout the records so far are returned without an end
    // mark, so the caller has to check the last one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto records = runner().channel(id);
      if ((!records.empty() && records.back().end) || std::chrono::steady_clock::now() > deadline)
        return records;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  quillmere::testing::Reply state(const std::string& build) {
    return runner().call("managed_build_state", R"({"buildId":")" + build + R"("})");
  }
  quillmere::testing::Reply action(const std::string& build, const std::string& what) {
    return runner().call("managed_build_action",
                         R"({"buildId":")" + build + R"(","action":")" + what + R"("})");
  }

  std::filesystem::path managed_builds() const { return data / "managed-builds"; }
  std::filesystem::path build_folder(const std::string& build) const {
    // The build id appears on disk only as its hash, here as a folder name and below as the stem
    // of the record and journal files.
    return managed_builds() / "content" / ".qvz-managed" / build_hash(build);
  }
  std::filesystem::path record_path(const std::string& build) const {
    // The record lies outside the build folder, so listing that folder does not show it.
    return managed_builds() / (build_hash(build) + ".json");
  }
  std::filesystem::path journal_path(const std::string& build) const {
    return managed_builds() / (build_hash(build) + ".pending.json");
  }
  // The folder of the build's current version, from the state record.
  std::filesystem::path current_folder(const std::string& build) const {
    // A missing record reads as empty text, fails to parse and gives an empty path along with the
    // failed check.
    auto record = json::parse(read_file(record_path(build)));
    EXPECT_TRUE(record);
    if (!record) return {};
    const auto& versions = record->find("versions")->as_array();
    // current is a position in versions, not a version name: 1 picks the directory of the second
    // entry. The build must have a current version here.
    const auto index = record->find("current")->as_integer().magnitude;
    return build_folder(build) / versions.at(index).find("directory")->as_string();
  }
  std::vector<std::string> entries_of(const std::filesystem::path& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, so the scratch folder outlasts the server and the
  // runner that use it.
  quillmere::testing::Scratch scratch;
  std::filesystem::path data;
  fake_service::Server server;
  std::shared_ptr<fake_service::InstallCatalog> catalog;
  std::unique_ptr<quillmere::testing::BridgeProcess> bridge;
};

}  // namespace quillmere::managed::testing
