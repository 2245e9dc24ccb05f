#include "platform/cpu_cores.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace korvane {
namespace {

// The count follows the affinity mask, so a process pinned to fewer
// processors (taskset, a container) gets fewer workers.
TEST(AvailableCores, FollowsTheAffinityMask) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(available_cores(), static_cast<std::size_t>(CPU_COUNT(&original)));

  int first = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu) {
    if (CPU_ISSET(cpu, &original)) first = cpu;
  }
  ASSERT_GE(first, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  std::size_t pinned = available_cores();
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace korvane
