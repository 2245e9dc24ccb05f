// Runs one page command through the real dispatcher, without a window:
//
//   run_command NAME '{"key":"value"}'
//
// prints "resolved <json>" or "rejected <json>" (or "not handled" for a name
// that matches no command, with the shell's rejection text) and waits for the
// command's blocking work and for any replay bridge it started before it
// exits. Exit status 0 when resolved, 1 otherwise.

#include <cstdio>
#include <mutex>
#include <string>

#include "main/command_dispatcher.h"
#include "main/replay_bridge.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s NAME ['{json arguments}']\n", argv[0]);
    return 2;
  }
  // A file size limit fails the write with its error text, as in the window.
  korvane::ignore_file_size_limit_signal();
  std::string name = argv[1];
  std::string arguments = argc == 3 ? argv[2] : "{}";

  korvane::DesktopRuntime runtime = korvane::make_desktop_runtime();
  korvane::SystemPathResolver paths;
  korvane::NoFileDialog dialog;
  korvane::TaskPool pool;
  korvane::DesktopContext context{runtime, paths, dialog, pool};

  std::mutex mutex;
  bool resolved = false;
  std::string answer;
  korvane::CommandCall call{name, arguments, korvane::CommandReply([&](bool ok, std::string json) {
                              std::lock_guard lock(mutex);
                              resolved = ok;
                              answer = std::move(json);
                            })};
  if (!korvane::dispatch_desktop_command(std::move(call), context)) {
    std::printf("rejected %s\n", korvane::json_string(korvane::command_not_found_text(name)).c_str());
    return 1;
  }
  pool.wait_idle();
  {
    std::lock_guard lock(mutex);
    std::printf("%s %s\n", resolved ? "resolved" : "rejected", answer.c_str());
    std::fflush(stdout);
  }
  korvane::wait_for_replay_bridges();
  return resolved ? 0 : 1;
}
