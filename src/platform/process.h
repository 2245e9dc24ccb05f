// Starting child programs: with an argument vector, never through a shell.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/input_limits.h"

namespace korvane {

// Arguments travel as paths so that file names reach the child byte for byte.
using ProcessArguments = std::vector<std::filesystem::path>;

// What a child left behind: its exit code when it exited normally, and the
// tails of its two output streams.
struct CapturedRun {
  int exit_code = 0;
  std::string standard_output;
  std::string standard_error;
};

// Runs `program` with `arguments` (the program name itself is added in
// front), the caller's environment and current directory, standard input
// from the null device, and both output streams captured, each keeping only
// its last `kept_tail_bytes` bytes (cut, when cut, at the start of a UTF-8
// character) so that a child writing without end cannot exhaust memory. Both
// streams are read while the child runs, so a child writing a lot to either
// one never stalls. Blocks until the child has exited, and then reads on
// until both streams end or kPipeGraceAfterExit has passed; there is no
// time-out for the child itself.
//
// On failure `error` is set: the system's error when the program cannot be
// started (a missing or non-executable file included) or its output or status
// cannot be collected (the run is then meaningless), or a code of
// child_signal_category() when a signal ended the child, as then there is no
// exit code (the captured streams are still filled).
CapturedRun run_captured(const std::filesystem::path& program, const ProcessArguments& arguments,
                         std::error_code& error, std::size_t kept_tail_bytes = SIZE_MAX);

// Runs `program` like run_captured, but with the caller's three standard
// streams, and returns its exit code. Failures as for run_captured.
int run_and_wait(const std::filesystem::path& program, const ProcessArguments& arguments,
                 std::error_code& error);

// Error category of a child ended by a signal; the code is the signal number.
const std::error_category& child_signal_category();

// Makes a write beyond the file size limit (ulimit -f) fail with EFBIG, which
// the writer reports like any other write failure, instead of SIGXFSZ ending
// the whole program without a word. Children started by this file get the
// signal's default back. Call once at program start.
void ignore_file_size_limit_signal();

// The id of this process.
std::uint64_t current_process_id();

}  // namespace korvane
