// The platform layer's one limit on outside input. It stands here because
// the platform library sits below every other; the program's whole list of
// limits is replay_converter/input_limits.h, which includes this file.
#pragma once

#include <chrono>

namespace korvane {

// How long a child's output streams are still read once the child itself
// has exited (run_captured). A grandchild that inherited them (a helper left
// running) could hold them open for as long as it lives; what the child wrote
// before it exited is already in the pipes and is read at once.
inline constexpr std::chrono::milliseconds kPipeGraceAfterExit{500};

}  // namespace korvane
