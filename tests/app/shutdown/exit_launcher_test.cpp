// exit_launcher through the headless runner: it ends the process with 0 unless "runtime.lock" is held.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge_process.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::BridgeProcess;

class ExitLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = fs::temp_directory_path() / ("quillmere-exit-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data_);
    fs::create_directories(data_);
  }
  void TearDown() override { fs::remove_all(data_); }

  // Holds "runtime.lock" the way a running game's session does (another open handle, exclusive).
  int hold_runtime_lock() {
    fs::create_directories(data_ / "managed-builds");
    const int fd =
        ::open((data_ / "managed-builds" / "runtime.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
  }

  fs::path data_;
};

TEST_F(ExitLauncher, NothingRunningEndsTheProcessWithZero) {
  BridgeProcess p({"--data-dir", data_.string()});
  p.send("exit_launcher");
  EXPECT_EQ(p.finish(std::chrono::seconds(20)), 0);
}

TEST_F(ExitLauncher, HeldRuntimeLockRefusesAndTheRegistryReopens) {
  const int lock = hold_runtime_lock();
  BridgeProcess p({"--data-dir", data_.string()});
  EXPECT_EQ(p.call("exit_launcher").error(), "managed-build-active");
  EXPECT_EQ(p.call("exit_launcher").error(), "managed-build-active");  // not stuck closing after a refusal
  ::close(lock);
  p.send("exit_launcher");
  EXPECT_EQ(p.finish(std::chrono::seconds(20)), 0);
}

TEST_F(ExitLauncher, ManagedBuildsPathThatIsNoFolderFailsTheWindowOperation) {
  std::ofstream(data_ / "managed-builds") << "not a folder";
  BridgeProcess p({"--data-dir", data_.string()});
  EXPECT_EQ(p.call("exit_launcher").error(), "window-operation-failed");
  EXPECT_EQ(p.call("get_preferred_languages").ok, true);  // the launcher goes on
}

}  // namespace
}  // namespace quillmere
