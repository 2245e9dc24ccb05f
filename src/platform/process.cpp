#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

extern char** environ;

namespace korvane {
namespace {

// Owns one file descriptor and closes it when done.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  void reset() {
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::error_code last_system_error() { return {errno, std::system_category()}; }

class ChildSignalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "child signal"; }
  std::string message(int signal) const override {
    std::string text = "the process was ended by signal " + std::to_string(signal);
    if (const char* description = sigdescr_np(signal)) text += std::string(" (") + description + ")";
    return text;
  }
};

// Both ends close on exec, so no other child started meanwhile (from any
// thread) inherits them; the child gets its copies through dup2, which
// clears the flag on the copy.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end, std::error_code& error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = last_system_error();
    return false;
  }
  read_end = UniqueFd(fds[0]);
  write_end = UniqueFd(fds[1]);
  return true;
}

// The descriptor set-up of a child, recording the first failure so that the
// calls can be chained and checked once.
class FileActions {
 public:
  FileActions() : init_status_(posix_spawn_file_actions_init(&actions_)), status_(init_status_) {}
  ~FileActions() {
    if (init_status_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  void open_read(int fd, const char* path) {
    if (status_ == 0) status_ = posix_spawn_file_actions_addopen(&actions_, fd, path, O_RDONLY, 0);
  }
  void dup2(int from, int to) {
    if (status_ == 0) status_ = posix_spawn_file_actions_adddup2(&actions_, from, to);
  }
  // First failure while building the actions, 0 when none.
  int status() const { return status_; }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int init_status_;
  int status_;
};

// The spawn attributes every child gets: SIGXFSZ back at its default, in
// case this program ignores it (ignore_file_size_limit_signal), since an
// ignored signal stays ignored across exec.
class SpawnAttributes {
 public:
  SpawnAttributes() : status_(posix_spawnattr_init(&attributes_)) {
    if (status_ != 0) return;
    initialised_ = true;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    status_ = posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (status_ == 0) status_ = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() {
    if (initialised_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  int status() const { return status_; }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  int status_;
  bool initialised_ = false;
};

// Starts the child. glibc's posix_spawn waits until the new program has been
// loaded, so a file that cannot be executed is reported here with the exec
// error rather than as a child exiting with 127.
std::optional<pid_t> spawn(const std::filesystem::path& program, const ProcessArguments& arguments,
                           const FileActions* actions, std::error_code& error) {
  if (actions != nullptr && actions->status() != 0) {
    error = {actions->status(), std::system_category()};
    return std::nullopt;
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const SpawnAttributes attributes;
  if (attributes.status() != 0) {
    error = {attributes.status(), std::system_category()};
    return std::nullopt;
  }
  pid_t pid = -1;
  int status = posix_spawn(&pid, program.c_str(), actions ? actions->get() : nullptr, attributes.get(),
                           argv.data(), environ);
  if (status != 0) {
    error = {status, std::system_category()};
    return std::nullopt;
  }
  return pid;
}

// An exit status as an exit code, or the signal that ended the child.
int exit_code_of(int status, std::error_code& error) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  error = {WIFSIGNALED(status) ? WTERMSIG(status) : 0, child_signal_category()};
  return -1;
}

// Waits for the child and turns its status into an exit code.
int wait_for_exit(pid_t pid, std::error_code& error) {
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    error = last_system_error();
    return -1;
  }
  return exit_code_of(status, error);
}

// While the child runs, the drain loop wakes this often to see whether it has
// exited, so that the grace period can start.
constexpr int kExitCheckIntervalMs = 50;

// Keeps only the last `keep` bytes of `sink`. Trimming waits until twice as
// much is held, so that each byte is moved at most once on average.
void trim_to_tail(std::string& sink, std::size_t keep, bool final_trim) {
  if (sink.size() <= keep || (!final_trim && sink.size() / 2 <= keep)) return;
  std::size_t cut = sink.size() - keep;
  // Start at a character, not inside one: at most three continuation bytes.
  for (int skipped = 0; skipped < 3 && cut < sink.size() &&
                        (static_cast<unsigned char>(sink[cut]) & 0xC0) == 0x80;
       ++skipped) {
    ++cut;
  }
  sink.erase(0, cut);
}

// Reads both pipes, whichever has data first, until each reports end of file
// or, once the child has exited, the grace period is over. Reaps the child
// when it exits during the reading: `exit_status` then holds its status.
bool drain(pid_t pid, int out_fd, int err_fd, std::size_t keep, CapturedRun& run,
           std::optional<int>& exit_status, std::error_code& error) {
  using Clock = std::chrono::steady_clock;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&run.standard_output, &run.standard_error};
  int open_streams = 2;
  Clock::time_point give_up_at;
  char buffer[64 * 1024];
  while (open_streams > 0) {
    int timeout_ms = kExitCheckIntervalMs;
    if (exit_status) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up_at - Clock::now());
      if (left.count() <= 0) break;
      timeout_ms = static_cast<int>(left.count());
    }
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      error = last_system_error();
      return false;
    }
    if (!exit_status) {
      int status = 0;
      const pid_t waited = ::waitpid(pid, &status, WNOHANG);
      if (waited == pid) {
        exit_status = status;
        give_up_at = Clock::now() + kPipeGraceAfterExit;
      } else if (waited < 0 && errno != EINTR) {
        error = last_system_error();
        return false;
      }
    }
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
        trim_to_tail(*sinks[i], keep, false);
      } else if (got == 0) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open_streams;
      } else if (errno != EINTR && errno != EAGAIN) {
        error = last_system_error();
        return false;
      }
    }
  }
  for (std::string* sink : sinks) trim_to_tail(*sink, keep, true);
  return true;
}

}  // namespace

const std::error_category& child_signal_category() {
  static const ChildSignalCategory category;
  return category;
}

CapturedRun run_captured(const std::filesystem::path& program, const ProcessArguments& arguments,
                         std::error_code& error, std::size_t kept_tail_bytes) {
  error.clear();
  CapturedRun run;
  UniqueFd out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write, error) || !make_pipe(err_read, err_write, error)) return run;

  std::optional<pid_t> pid;
  {
    FileActions actions;
    actions.open_read(STDIN_FILENO, "/dev/null");
    actions.dup2(out_write.get(), STDOUT_FILENO);
    actions.dup2(err_write.get(), STDERR_FILENO);
    pid = spawn(program, arguments, &actions, error);
  }
  // Only the child may hold the write ends now, so end of file on a pipe
  // means the child (and whatever inherited its streams) has closed it.
  out_write.reset();
  err_write.reset();
  if (!pid) return run;

  std::error_code drain_error;
  std::optional<int> exit_status;
  const bool drained = drain(*pid, out_read.get(), err_read.get(), kept_tail_bytes, run, exit_status, drain_error);
  // Closing our ends makes a child (or grandchild) still writing fail instead
  // of blocking, so a wait below ends.
  out_read.reset();
  err_read.reset();
  if (!drained) {
    std::error_code ignored;
    if (!exit_status) wait_for_exit(*pid, ignored);
    error = drain_error;
    return run;
  }
  run.exit_code = exit_status ? exit_code_of(*exit_status, error) : wait_for_exit(*pid, error);
  return run;
}

int run_and_wait(const std::filesystem::path& program, const ProcessArguments& arguments,
                 std::error_code& error) {
  error.clear();
  std::optional<pid_t> pid = spawn(program, arguments, nullptr, error);
  if (!pid) return -1;
  return wait_for_exit(*pid, error);
}

void ignore_file_size_limit_signal() { ::signal(SIGXFSZ, SIG_IGN); }

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace korvane
