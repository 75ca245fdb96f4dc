/*
 * Exercises the registry of running downloads and the download throttle inside one process, with
 * no network and no files. A successful registration is an object that holds the job's slot, so a
 * test ends a transfer by moving that object into an inner scope and letting it be destroyed
 * there. Requests arrive by job id through the registry, while the transfer's side sees them
 * through its control object, which the throttle also watches during a wait. Tests that need a
 * registry build their own, so no slot or shutdown state carries over.
 */
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "managed/transfer/transfer_registry.hpp"

namespace quillmere::managed {
namespace {

using namespace std::chrono_literals;

TEST(TransferRegistry, AtMostTwoTransfersEachJobOnce) {
  auto registry = std::make_shared<TransferRegistry>();
  auto a = register_transfer(registry, "job-a");
  ASSERT_TRUE(a);
  // Only one slot is taken here, so this refusal comes from the repeated id and not from the limit
  // of two.
  EXPECT_EQ(register_transfer(registry, "job-a").error(), ManagedError::busy);
  auto b = register_transfer(registry, "job-b");
  ASSERT_TRUE(b);
  EXPECT_EQ(register_transfer(registry, "job-c").error(), ManagedError::busy);
  { auto dropped = std::move(*a); }
  // The result is a temporary, so job-c gives its slot back at the end of this statement.
  EXPECT_TRUE(register_transfer(registry, "job-c"));
  // The dropped registration took only its own entry with it.
  EXPECT_EQ(set_transfer_action(*registry, "job-a", TransferAction::pause).error(),
            ManagedError::transfer_finished);
  EXPECT_TRUE(set_transfer_action(*registry, "job-b", TransferAction::pause));
}

TEST(TransferRegistry, ActionsOnlyFromRunning) {
  auto registry = std::make_shared<TransferRegistry>();
  EXPECT_EQ(set_transfer_action(*registry, "nobody", TransferAction::cancel).error(),
            ManagedError::transfer_finished);

  auto job = register_transfer(registry, "job");
  ASSERT_TRUE(job);
  EXPECT_TRUE(check_transfer(job->control()));
  ASSERT_TRUE(set_transfer_action(*registry, "job", TransferAction::pause));
  EXPECT_EQ(check_transfer(job->control()).error(), ManagedError::download_paused);
  // A request is never withdrawn or replaced.
  EXPECT_EQ(set_transfer_action(*registry, "job", TransferAction::cancel).error(),
            ManagedError::transfer_finished);
  // A pause that came first wins over finishing: the transfer gets the pause code and must not
  // report itself complete.
  EXPECT_EQ(finish_transfer(job->control()).error(), ManagedError::download_paused);

  // The paused job still holds its slot until its registration is destroyed, so this one takes the
  // second.
  auto other = register_transfer(registry, "other");
  ASSERT_TRUE(other);
  ASSERT_TRUE(set_transfer_action(*registry, "other", TransferAction::cancel));
  EXPECT_EQ(check_transfer(other->control()).error(), ManagedError::download_cancelled);
}

TEST(TransferRegistry, FinishedTransferCannotBeInterrupted) {
  auto registry = std::make_shared<TransferRegistry>();
  auto job = register_transfer(registry, "job");
  ASSERT_TRUE(job);
  ASSERT_TRUE(finish_transfer(job->control()));
  // Finishing twice is allowed and gives the same answer, and a later check still succeeds.
  EXPECT_TRUE(finish_transfer(job->control()));
  EXPECT_TRUE(check_transfer(job->control()));
  EXPECT_EQ(set_transfer_action(*registry, "job", TransferAction::pause).error(),
            ManagedError::transfer_finished);
}

TEST(TransferRegistry, ShutdownPausesRunningAndRefusesNewUntilReopened) {
  auto registry = std::make_shared<TransferRegistry>();
  auto running = register_transfer(registry, "running");
  auto finished = register_transfer(registry, "finished");
  ASSERT_TRUE(running && finished);
  ASSERT_TRUE(finish_transfer(finished->control()));
  {
    // The shutdown lasts as long as this object: leaving the inner scope opens the registry again.
    auto shutdown = shutdown_transfers(registry);
    ASSERT_TRUE(shutdown);
    EXPECT_EQ(check_transfer(running->control()).error(), ManagedError::download_paused);
    EXPECT_TRUE(check_transfer(finished->control()));
    EXPECT_EQ(shutdown_transfers(registry).error(), ManagedError::busy);
    { auto gone = std::move(*finished); }
    // One slot has just been freed, so busy here can only mean that the shutdown refuses new
    // transfers.
    EXPECT_EQ(register_transfer(registry, "new").error(), ManagedError::busy);
  }
  EXPECT_TRUE(register_transfer(registry, "new"));

  auto closed = shutdown_transfers(registry);
  ASSERT_TRUE(closed);
  // After this call the registry stays closed even when the shutdown object is destroyed. Only
  // "running" holds a slot by then, so the refusal below is not the limit of two.
  closed->keep_closed();
  { auto drop = std::move(*closed); }
  EXPECT_EQ(register_transfer(registry, "later").error(), ManagedError::busy);
}

TEST(TransferRegistry, WaitIdleReturnsWhenTheLastTransferEnds) {
  auto registry = std::make_shared<TransferRegistry>();
  EXPECT_TRUE(wait_transfers_idle(*registry));

  auto a = register_transfer(registry, "a");
  auto b = register_transfer(registry, "b");
  ASSERT_TRUE(a && b);
  // The wait blocks, so it runs on its own thread. The two 50 ms time-outs show that it has not
  // returned with two transfers left, nor with one.
  auto waiting = std::async(std::launch::async, [&] { return wait_transfers_idle(*registry); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  { auto drop = std::move(*a); }
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  { auto drop = std::move(*b); }
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

TEST(Throttle, PacingDelayFollowsTheCap) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Zero, negative, NaN and infinite caps all mean no pacing, shown by an empty result.
  for (double off : {0.0, -1.0, nan, inf, -inf}) EXPECT_FALSE(pacing_delay(65536, off)) << off;
  // 65536 bytes are 524288 bits; at 8 million bits per second that takes 0.065536 s.
  EXPECT_EQ(*pacing_delay(65536, 8.0), std::chrono::nanoseconds(65'536'000));
  // Caps below one megabit per second pace like one.
  EXPECT_EQ(*pacing_delay(125000, 0.5), std::chrono::nanoseconds(1'000'000'000));
  EXPECT_EQ(*pacing_delay(125000, 1.0), std::chrono::nanoseconds(1'000'000'000));
}

TEST(Throttle, SharedClockAccumulatesAndIsNotBanked) {
  auto registry = std::make_shared<TransferRegistry>();
  auto job = register_transfer(registry, "job");
  ASSERT_TRUE(job);
  ThrottleClock clock;
  EXPECT_FALSE(clock.next_instant());
  ASSERT_TRUE(throttle_transfer(clock, 65536, 0.0, job->control()));
  EXPECT_FALSE(clock.next_instant()) << "no cap, no pacing";

  const auto before = ThrottleClock::Clock::now();
  ASSERT_TRUE(throttle_transfer(clock, 65536, 8.0, job->control()));
  const auto first = *clock.next_instant();
  EXPECT_GE(first - before, 65536us);
  // The call returns only once the stored instant has passed.
  EXPECT_GE(ThrottleClock::Clock::now(), first);
  // Right after the wait the next chunk is pushed from the stored instant, not from an idle start.
  ASSERT_TRUE(throttle_transfer(clock, 65536, 8.0, job->control()));
  EXPECT_GE(*clock.next_instant() - first, 65536us);
}

TEST(Throttle, PauseEndsALongPacingWait) {
  auto registry = std::make_shared<TransferRegistry>();
  auto job = register_transfer(registry, "job");
  ASSERT_TRUE(job);
  ThrottleClock clock;
  // The pause arrives 100 ms into the wait. The thread uses the registry by reference and is
  // declared after it, so it is joined before the registry goes away.
  std::jthread pauser([&] {
    std::this_thread::sleep_for(100ms);
    (void)set_transfer_action(*registry, "job", TransferAction::pause);
  });
  const auto start = std::chrono::steady_clock::now();
  // 1.25 MB at 1 Mbit/s is a ten-second wait.
  EXPECT_EQ(throttle_transfer(clock, 1'250'000, 1.0, job->control()).error(), ManagedError::download_paused);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace quillmere::managed
