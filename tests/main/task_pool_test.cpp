/*
 * Checks that TaskPool runs blocked tasks side by side, takes new work after going idle, and
 * finishes a submitted task before its destructor returns.
 */
#include "main/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace korvane {
namespace {

TEST(TaskPool, BlockedTasksNeverHoldUpLaterOnes) {
  // Each task waits until all of them have started: with a fixed number of
  // workers this would deadlock.
  constexpr int kTasks = 24;
  TaskPool pool;
  std::promise<void> all_started;
  std::shared_future<void> gate = all_started.get_future().share();
  std::atomic<int> started{0}, finished{0};
  for (int i = 0; i < kTasks; ++i) {
    pool.submit([&] {
      // The atomic increment gives each task its own number, so just the one that sees 24 opens
      // the gate; a second set_value would throw.
      if (++started == kTasks) all_started.set_value();
      gate.wait();
      ++finished;
    });
  }
  pool.wait_idle();
  EXPECT_EQ(finished.load(), kTasks);
}

TEST(TaskPool, IdleWorkersAreReused) {
  TaskPool pool;
  std::atomic<int> done{0};
  for (int round = 0; round < 50; ++round) {
    pool.submit([&] { ++done; });
    pool.wait_idle();
  }
  EXPECT_EQ(done.load(), 50);
}

TEST(TaskPool, DestructorWaitsForRunningTasks) {
  std::atomic<bool> finished{false};
  {
    // The inner scope destroys the pool before the flag is read.
    TaskPool pool;
    pool.submit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
  }
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace korvane
