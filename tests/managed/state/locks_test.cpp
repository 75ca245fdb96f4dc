/*
 * Pins down which holders of the lock files in a managed-builds folder exclude each other, both
 * through separate handles in one process and across a forked child. A lock lives as long as its
 * FileLock handle or until release() is called, so results kept in named variables are still held
 * while the next attempt runs. Most tests use the try functions, which answer busy at once; one
 * covers saves_lock and policy_refresh_lock, which wait. The remaining checks fix which error
 * comes back when something other than a plain file sits at the lock path.
 */
#include "managed/state/locks.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "../../platform/scratch.hpp"
#include "bridge/app.hpp"

namespace quillmere::managed {
namespace {

using testing::Scratch;

// Turns success into nullopt, so one EXPECT_EQ can state either outcome. A lock passed in as a
// temporary is dropped at the end of the enclosing expression and does not disturb later attempts.
std::optional<ManagedError> error_of(const std::expected<FileLock, ManagedError>& r) {
  return r ? std::nullopt : std::optional(r.error());
}

// Another launcher process: takes the lock and reports 0, or the error's code.
int in_other_process(const std::filesystem::path& folder, std::string_view name, bool shared) {
  return testing::run_in_child([&] {
    // The child's lock ends when this lambda returns, so a successful probe leaves nothing held
    // for the next case.
    auto r = try_lock_file(folder, name, shared);
    return r ? 0 : static_cast<int>(r.error());
  });
}

TEST(StoreLocks, RuntimeLockModesAcrossHandlesAndProcesses) {
  Scratch s;
  const auto m = s / "managed-builds";
  struct Case {
    bool first_shared, second_shared;
    std::optional<ManagedError> second;
  } cases[] = {{true, true, std::nullopt},
               {true, false, ManagedError::busy},
               {false, true, ManagedError::busy},
               {false, false, ManagedError::busy}};
  for (const auto& c : cases) {
    // Held until the end of the loop body; the next case then starts with a free lock.
    auto first = try_lock_file(m, runtime_lock_name, c.first_shared);
    ASSERT_TRUE(first);
    EXPECT_EQ(error_of(try_lock_file(m, runtime_lock_name, c.second_shared)), c.second);
    EXPECT_EQ(in_other_process(m, runtime_lock_name, c.second_shared), c.second ? int(*c.second) : 0);
  }
  // Released with its handle.
  EXPECT_TRUE(try_lock_file(m, runtime_lock_name, false));
  // The lock file stays behind, empty, after release. Its existence therefore says nothing about
  // whether the lock is held.
  EXPECT_TRUE(std::filesystem::is_regular_file(m / "runtime.lock"));
  EXPECT_EQ(std::filesystem::file_size(m / "runtime.lock"), 0u);
}

TEST(StoreLocks, DownloadsOfDifferentBuildsRunTogetherNeverBesideAnAction) {
  Scratch s;
  const auto m = s / "managed-builds";
  auto a = try_download_locks({m, "build-a"});
  ASSERT_TRUE(a);
  // Succeeds beside build-a because the two share the runtime lock and differ in their download
  // lock. A second build-a attempt collides on the download lock instead.
  auto b = try_download_locks({m, "build-b"});
  ASSERT_TRUE(b);
  EXPECT_EQ(try_download_locks({m, "build-a"}).error(), ManagedError::busy);
  EXPECT_EQ(error_of(try_lock_file(m, runtime_lock_name, false)), ManagedError::busy);
  // Both parts of both downloads must go before an exclusive runtime lock can be taken.
  a->runtime.release();
  a->download.release();
  b->runtime.release();
  b->download.release();
  auto action = try_lock_file(m, runtime_lock_name, false);
  ASSERT_TRUE(action);
  EXPECT_EQ(try_download_locks({m, "build-a"}).error(), ManagedError::busy);
}

TEST(StoreLocks, WhatSitsAtTheLockPathDecidesBetweenIoAndUnsafePath) {
  Scratch s;
  const auto m = s / "managed-builds";
  // Also creates the managed-builds folder that the link and the FIFO below are placed in.
  std::filesystem::create_directories(m / "runtime.lock");
  EXPECT_EQ(error_of(try_lock_file(m, runtime_lock_name, false)), ManagedError::io);
  EXPECT_EQ(error_of(try_lock_file(m, runtime_lock_name, true)), ManagedError::io);

  testing::write_text(s / "elsewhere", "");
  testing::make_link(s / "elsewhere", m / "saves.lock");
  EXPECT_EQ(error_of(try_lock_file(m, saves_lock_name, false)), ManagedError::unsafe_path);
  testing::make_fifo(m / "policy-refresh.lock");
  EXPECT_EQ(error_of(policy_refresh_lock(m)), ManagedError::unsafe_path);

  // A managed-builds folder that is a link: every lock operation refuses it.
  std::filesystem::create_directory(s / "real");
  testing::make_link(s / "real", s / "linked");
  EXPECT_EQ(error_of(try_lock_file(s / "linked", runtime_lock_name, false)), ManagedError::unsafe_path);
  EXPECT_EQ(error_of(try_lock_file(s / "linked", runtime_lock_name, true)), ManagedError::unsafe_path);
  EXPECT_EQ(error_of(policy_refresh_lock(s / "linked")), ManagedError::unsafe_path);
  EXPECT_EQ(error_of(saves_lock(s / "linked")), ManagedError::unsafe_path);
  EXPECT_EQ(try_download_locks({s / "linked", "b"}).error(), ManagedError::unsafe_path);
  // The refusal comes before a lock file is created through the link.
  EXPECT_FALSE(std::filesystem::exists(s / "real/runtime.lock"));

  // The folder is created with its parents when missing.
  EXPECT_TRUE(try_lock_file(s / "new/deep/managed-builds", runtime_lock_name, false));
}

TEST(StoreLocks, WaitingLocksWaitForAnotherProcessAndAnotherHandle) {
  Scratch s;
  const auto m = s / "managed-builds";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto held = saves_lock(m);
    // The parent goes on only after this byte, so its wait starts when the child already holds the
    // lock.
    char c = held ? 'h' : 'x';
    (void)::write(ready[1], &c, 1);
    // _exit runs no destructors, so the lock is held for the whole sleep and ends with the
    // process.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'h');
  const auto start = std::chrono::steady_clock::now();
  auto mine = saves_lock(m);
  ASSERT_TRUE(mine);
  // Half of the child's 300 ms, leaving slack for a parent that is slow to start its clock.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  auto held = policy_refresh_lock(m);
  ASSERT_TRUE(held);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto second = policy_refresh_lock(m);
    got = second.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got);
  // Must come before join(), since the waiter cannot finish while this handle holds the lock.
  held->release();
  waiter.join();
  EXPECT_TRUE(got);
}

TEST(StoreLocks, TryRuntimeLockResolvesTheFolderOfTheApplication) {
  Scratch s;
  bridge::App app(nullptr, bridge::AppPaths{s / "data/app.id", {}, {}});
  auto held = try_runtime_lock(app);
  ASSERT_TRUE(held);
  EXPECT_TRUE(std::filesystem::exists(s / "data/app.id/managed-builds/runtime.lock"));
  EXPECT_EQ(error_of(try_runtime_lock(app)), ManagedError::busy);
  held->release();
  EXPECT_TRUE(try_runtime_lock(app));

  // Without a local data folder there is nothing to resolve, which is reported as state, not as a
  // lock error.
  bridge::App unknown(nullptr, bridge::AppPaths{});
  EXPECT_EQ(error_of(try_runtime_lock(unknown)), ManagedError::state);
}

}  // namespace
}  // namespace quillmere::managed
