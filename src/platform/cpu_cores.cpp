/*
 * Counts the processors the calling thread may use.
 */
#include "platform/cpu_cores.h"

#include <sched.h>

#include <thread>

namespace korvane {

std::size_t available_cores() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  // Fails when the kernel's mask is larger than cpu_set_t, hence the fallback.
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    int count = CPU_COUNT(&mask);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

}  // namespace korvane
