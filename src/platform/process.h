// Starting child programs: with an argument vector, never through a shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace korvane {

// Arguments travel as paths so that file names reach the child byte for byte.
using ProcessArguments = std::vector<std::filesystem::path>;

// What a child that exited normally left behind.
struct CapturedRun {
  int exit_code = 0;
  std::string standard_output;
  std::string standard_error;
};

// Runs `program` with `arguments` (the program name itself is added in
// front), the caller's environment and current directory, standard input
// from the null device, and both output streams captured whole. Both streams
// are read while the child runs, so a child writing a lot to either one never
// stalls. Blocks until the child has exited; there is no time-out.
//
// On failure `error` is set and the returned run is meaningless: the system's
// error when the program cannot be started (a missing or non-executable file
// included) or its output or status cannot be collected, or a code of
// child_signal_category() when a signal ended the child, as then there is no
// exit code.
CapturedRun run_captured(const std::filesystem::path& program, const ProcessArguments& arguments,
                         std::error_code& error);

// Runs `program` like run_captured, but with the caller's three standard
// streams, and returns its exit code. Failures as for run_captured.
int run_and_wait(const std::filesystem::path& program, const ProcessArguments& arguments,
                 std::error_code& error);

// Error category of a child ended by a signal; the code is the signal number.
const std::error_category& child_signal_category();

// The id of this process.
std::uint64_t current_process_id();

}  // namespace korvane
