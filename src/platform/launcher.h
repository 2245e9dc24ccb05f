// Opening an address in the user's default browser.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace korvane {

// The desktop's opener, which hands an address to the default browser.
inline constexpr std::string_view kDefaultBrowserLauncher = "xdg-open";

// What became of one run of the opener.
struct LauncherRun {
  // Set when the program could not be started (missing, not executable, no
  // resources) or its end could not be awaited.
  std::error_code start_error;
  // True when it ran and exited with status 0; a non-zero status or an end
  // by a signal leaves it false.
  bool exited_zero = false;
};

// Runs `program` (looked up in PATH when it holds no "/") with `address` as
// its one argument, the caller's environment and standard streams, and no
// other open descriptor, and waits for it to exit.
LauncherRun run_browser_launcher(std::string_view address,
                                 std::string_view program = kDefaultBrowserLauncher);

}  // namespace korvane
