// How many processors this process may run on.
#pragma once

#include <cstddef>

namespace korvane {

// The processors in this thread's affinity mask (sched_getaffinity), which
// respects taskset and container limits; std::thread::hardware_concurrency()
// when the mask cannot be read; never less than 1.
std::size_t available_cores();

}  // namespace korvane
