// Runs one page command through the real dispatcher, without a window:
//
//   run_command NAME '{"key":"value"}'
//   run_command --list
//
// prints "resolved <json>" or "rejected <json>", the answer as the page would
// get it, and waits for the command's blocking work and for any replay bridge
// it started before it exits. A name that matches no command is answered as
// the window answers it: rejected "Command NAME not found". Exit status 0
// when resolved, 1 otherwise. --list prints each command with its page
// argument keys.

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "main/command_dispatcher.h"
#include "main/replay_bridge.h"
#include "platform/process.h"

namespace {

constexpr std::string_view kUsage =
    "usage: run_command NAME ['{\"key\":\"value\"}']\n"
    "       run_command --list\n"
    "Runs one page command through the desktop program's dispatcher, without a window, and\n"
    "prints its answer as the page gets it: resolved JSON (exit 0) or rejected JSON (exit 1).\n"
    "--list names the commands with their argument keys.\n";

int usage(std::FILE* stream, int status) {
  std::fwrite(kUsage.data(), 1, kUsage.size(), stream);
  return status;
}

// One line per command, written as it is called: NAME, then its argument
// object when it takes a page argument.
void list_commands() {
  for (const korvane::DesktopCommand& command : korvane::desktop_commands()) {
    std::string line(command.name);
    if (!command.page_argument.empty()) {
      line += " '{\"";
      line += command.page_argument;
      line += "\":\"...\"}'";
    }
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage(stderr, 2);
  const std::string_view first = argv[1];
  if (argc == 2 && (first == "--help" || first == "-h")) return usage(stdout, 0);
  if (argc == 2 && first == "--list") {
    list_commands();
    return 0;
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
