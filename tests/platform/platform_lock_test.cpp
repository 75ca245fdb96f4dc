#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "scratch.hpp"

extern char** environ;

namespace quillmere::platform {
namespace {

UniqueFd open_lock(const std::filesystem::path& path) {
  auto fd = open_file(path, OpenMode::open_or_create, 0600);
  EXPECT_TRUE(fd);
  return fd ? std::move(*fd) : UniqueFd();
}

bool busy(const std::expected<void, LockError>& r) {
  return !r && r.error().failure == LockFailure::busy;
}

TEST(PlatformLock, TwoHandlesOfOneProcessConflictLikeTwoProcesses) {
  testing::Scratch s;
  const auto path = s / "runtime.lock";
  struct Case {
    LockMode first, second;
    bool conflict;
  } cases[] = {{LockMode::shared, LockMode::shared, false},
               {LockMode::shared, LockMode::exclusive, true},
               {LockMode::exclusive, LockMode::shared, true},
               {LockMode::exclusive, LockMode::exclusive, true}};
  for (const auto& c : cases) {
    UniqueFd a = open_lock(path);
    UniqueFd b = open_lock(path);
    ASSERT_TRUE(try_lock(a, c.first));
    EXPECT_EQ(busy(try_lock(b, c.second)), c.conflict);
    // The same for a second process with its own handle.
    const int child = testing::run_in_child([&] {
      UniqueFd mine = open_lock(path);
      auto r = try_lock(mine, c.second);
      return r ? 0 : busy(r) ? 12 : 11;
    });
    EXPECT_EQ(child, c.conflict ? 12 : 0);
  }
}

TEST(PlatformLock, ClosingAnotherHandleOfTheFileKeepsTheLock) {
  testing::Scratch s;
  UniqueFd held = open_lock(s / "x.lock");
  ASSERT_TRUE(try_lock(held, LockMode::exclusive));
  { UniqueFd other = open_lock(s / "x.lock"); }  // opened and closed: must not release `held`
  UniqueFd probe_fd = open_lock(s / "x.lock");
  EXPECT_TRUE(busy(try_lock(probe_fd, LockMode::exclusive)));
  held.reset();
  EXPECT_TRUE(try_lock(probe_fd, LockMode::exclusive));
}

TEST(PlatformLock, MovingTheHandleMovesTheLock) {
  testing::Scratch s;
  UniqueFd held = open_lock(s / "x.lock");
  ASSERT_TRUE(try_lock(held, LockMode::exclusive));
  UniqueFd session = std::move(held);
  UniqueFd other = open_lock(s / "x.lock");
  EXPECT_TRUE(busy(try_lock(other, LockMode::exclusive)));
  session.reset();
  EXPECT_TRUE(try_lock(other, LockMode::exclusive));
}

TEST(PlatformLock, ADeadProcessReleasesItsLock) {
  testing::Scratch s;
  const auto path = s / "x.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    UniqueFd mine = open_lock(path);
    if (!try_lock(mine, LockMode::exclusive)) ::_exit(1);
    char c = 'h';
    (void)::write(ready[1], &c, 1);
    ::pause();  // killed by the parent while it holds the lock
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  UniqueFd mine = open_lock(path);
  EXPECT_TRUE(busy(try_lock(mine, LockMode::shared)));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(try_lock(mine, LockMode::exclusive));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(PlatformLock, AWaiterWakesWhenTheHolderLetsGo) {
  testing::Scratch s;
  UniqueFd held = open_lock(s / "saves.lock");
  ASSERT_TRUE(try_lock(held, LockMode::exclusive));
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    UniqueFd mine = open_lock(s / "saves.lock");
    ASSERT_TRUE(wait_lock(mine, LockMode::exclusive));
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got);
  held.reset();
  waiter.join();
  EXPECT_TRUE(got);
}

TEST(PlatformLock, AStartedChildDoesNotInheritTheLock) {
  testing::Scratch s;
  UniqueFd held = open_lock(s / "runtime.lock");
  ASSERT_TRUE(try_lock(held, LockMode::exclusive));
  // A child that outlives our handle: had it inherited the descriptor, the lock would stay held while it
  // sleeps. Until the child runs its program it may still share the descriptor (a sanitizer's spawn forks
  // first), so the lock is asked for again for up to a second, well within the child's five.
  pid_t pid = 0;
  const char* argv[] = {"sleep", "5", nullptr};
  ASSERT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  held.reset();
  UniqueFd again = open_lock(s / "runtime.lock");
  bool locked = false;
  for (int i = 0; i < 100 && !(locked = try_lock(again, LockMode::exclusive).has_value()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(locked);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace quillmere::platform
