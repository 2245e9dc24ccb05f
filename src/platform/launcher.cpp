#include "platform/launcher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace korvane {

namespace {

// Everything above standard error is closed in the child: a browser started
// through the opener lives on and must not keep our sockets or files open.
constexpr int kFirstDescriptorToClose = 3;

}  // namespace

LauncherRun run_browser_launcher(std::string_view address, std::string_view program) {
  LauncherRun run;
  std::string program_text(program);
  std::string address_text(address);
  char* argv[] = {program_text.data(), address_text.data(), nullptr};

  posix_spawn_file_actions_t actions;
  if (int failed = ::posix_spawn_file_actions_init(&actions); failed != 0) {
    run.start_error = {failed, std::system_category()};
    return run;
  }
  int failed = ::posix_spawn_file_actions_addclosefrom_np(&actions, kFirstDescriptorToClose);
  pid_t child = -1;
  // posix_spawnp reports a program that cannot be executed (missing, not
  // executable) as its own result, so "could not start" is known here.
  if (failed == 0) failed = ::posix_spawnp(&child, program_text.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    run.start_error = {failed, std::system_category()};
    return run;
  }

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      run.start_error = {errno, std::system_category()};
      return run;
    }
  }
  run.exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace korvane
