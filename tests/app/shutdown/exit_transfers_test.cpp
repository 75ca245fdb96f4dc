// The exit against running transfers, in process: a transfer is asked to pause, the exit waits for it to
// end, and only one exit waits at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "app/shutdown/exit_command.hpp"
#include "bridge/app.hpp"
#include "managed/manager/manager.hpp"

namespace quillmere::app::shutdown {
namespace {

using bridge::App;
using bridge::AppHost;
using bridge::AppPaths;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecordingHost final : public AppHost {
 public:
  void emit(std::string_view, std::string) override {}
  void exit(int code) override { exit_code = code; }
  std::atomic<int> exit_code = -1;
};

class ExitWithTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quillmere-exit-transfers-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    app_.emplace(host_, AppPaths{folder_, folder_ / "roaming", folder_ / "downloads"});
    managed::register_manager(*app_);
  }
  void TearDown() override {
    app_.reset();
    // A granted exit keeps its runtime lock open until the process ends, and Windows does not delete an
    // open file: there the folder may stay behind, named by this process's id.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  fs::path folder_;
  std::optional<App> app_;
};

TEST_F(ExitWithTransfers, PausesWaitsThenExits) {
  auto registry = managed::transfer_registry(*app_);
  auto job = managed::register_transfer(registry, "job-1");
  ASSERT_TRUE(job);
  auto first = std::async(std::launch::async, [&] { return exit_launcher(*app_); });
  // The running transfer is asked to pause, and no new one may start meanwhile.
  for (int i = 0; i < 200 && managed::transfer_state(job->control()) == managed::TransferState::running;
       ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(managed::transfer_state(job->control()), managed::TransferState::pause_requested);
  EXPECT_EQ(managed::register_transfer(registry, "job-2").error(), managed::ManagedError::busy);
  // A second exit while the first waits is refused.
  EXPECT_EQ(exit_launcher(*app_).error(), "managed-build-active");
  EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(host_->exit_code, -1);

  job = std::unexpected(managed::ManagedError::download_paused);  // the paused download ends its command
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get().has_value());
  EXPECT_EQ(host_->exit_code, 0);
  // Granted: the registry stays closed while the process ends.
  EXPECT_EQ(managed::register_transfer(registry, "job-3").error(), managed::ManagedError::busy);
}

TEST_F(ExitWithTransfers, TerminationPausesForGood) {
  auto registry = managed::transfer_registry(*app_);
  auto job = managed::register_transfer(registry, "job-1");
  ASSERT_TRUE(job);
  EXPECT_TRUE(pause_transfers_for_good(*app_));
  EXPECT_EQ(managed::transfer_state(job->control()), managed::TransferState::pause_requested);
  EXPECT_FALSE(pause_transfers_for_good(*app_));
  auto waited = std::async(std::launch::async, [&] { wait_for_transfers(*app_); });
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
  job = std::unexpected(managed::ManagedError::download_paused);
  EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(managed::register_transfer(registry, "job-2").error(), managed::ManagedError::busy);
}

}  // namespace
}  // namespace quillmere::app::shutdown
