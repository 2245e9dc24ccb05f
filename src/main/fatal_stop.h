// Fatal stops of start-up: the message to standard error and the process
// ended with status 101 at once.
#pragma once

#include <string>
#include <string_view>

#include "replay_converter/source_position.h"

namespace korvane {

inline constexpr int kFatalExitStatus = 101;

// "<text>: <description> at <file>:<line>", the line a fatal stop writes.
std::string fatal_stop_message(std::string_view text, std::string_view description,
                               const SourcePosition& where);

// Writes fatal_stop_message to standard error and ends the process with
// kFatalExitStatus. Other threads are not waited for and no destructor runs.
[[noreturn]] void fatal_stop(std::string_view text, std::string_view description,
                             SourcePosition where = SourcePosition::current());

// Ends the process with `status` at once: standard streams are flushed, no
// destructor or exit handler runs and no thread is waited for.
[[noreturn]] void end_process(int status);

}  // namespace korvane
