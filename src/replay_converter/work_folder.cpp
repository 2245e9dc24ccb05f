#include "replay_converter/work_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "replay_converter/text.h"

namespace korvane {
namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int system_open(const char* path, int flags) { return ::open(path, flags); }
int system_flock(int fd, int operation) { return ::flock(fd, operation); }

int open_folder(const WorkFolderCalls& calls, const std::filesystem::path& path, int extra_flags) {
  int fd;
  do {
    fd = calls.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int lock_at_once(const WorkFolderCalls& calls, int fd, int operation) {
  int result;
  do {
    result = calls.flock(fd, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Whether `path` still names the folder open as `fd` (links not followed):
// a folder removed and made again under the same name is another one.
bool still_named(const std::filesystem::path& path, int fd) {
  struct stat named;
  struct stat open;
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

Error system_error(int error_number) { return make_error(system_error_text(error_number)); }

}  // namespace

bool is_work_folder_name(std::string_view name) {
  constexpr std::string_view kPrefix = "replay-convert-";
  if (!name.starts_with(kPrefix)) return false;
  name.remove_prefix(kPrefix.size());
  const std::size_t dash = name.find('-');
  return dash != std::string_view::npos && all_digits(name.substr(0, dash)) && all_digits(name.substr(dash + 1));
}

const WorkFolderCalls& real_work_folder_calls() {
  static constexpr WorkFolderCalls kCalls{system_open, system_flock};
  return kCalls;
}

Result<WorkFolder> WorkFolder::create(const std::filesystem::path& parent, std::uint64_t process_id,
                                      const std::function<std::uint64_t()>& next_millis,
                                      const WorkFolderCalls& calls) {
  std::error_code parent_error;
  std::filesystem::create_directories(parent, parent_error);
  if (parent_error) return make_error(system_error_text(parent_error));

  // Why the last name was passed over: a folder of that name already there,
  // a sweep's lock, or a sweep that removed the folder before this
  // conversion held it.
  int passed_over = EEXIST;
  for (int attempt = 0; attempt < kWorkFolderAttempts; ++attempt) {
    std::filesystem::path path =
        parent / fill(kWorkFolderTemplate, {std::to_string(process_id), std::to_string(next_millis())});
    // Only a folder made here is used: one that is there already may belong
    // to a live conversion (of another pid namespace, with the same id and
    // millisecond), whose shared lock does not keep this one out.
    if (::mkdir(path.c_str(), 0777) != 0) {
      if (errno != EEXIST) return system_error(errno);
      passed_over = EEXIST;
      continue;
    }
    const int fd = open_folder(calls, path, 0);
    if (fd < 0) {
      // Until it is locked, another conversion's sweep may remove the folder
      // at any moment, even before it is open.
      const int open_error = errno;
      if (open_error != ENOENT) {
        // The folder just made is not used, so it goes again; rmdir takes
        // only an empty folder.
        ::rmdir(path.c_str());
        return system_error(open_error);
      }
      passed_over = ENOENT;
      continue;
    }
    // A shared lock: an exclusive one needs a folder open for writing where
    // locks are emulated (NFS).
    if (lock_at_once(calls, fd, LOCK_SH) != 0) {
      const int lock_error = errno;
      if (lock_error == EWOULDBLOCK) {
        passed_over = EWOULDBLOCK;
        ::close(fd);
        continue;
      }
      // Unlocked, the folder could be swept while in use, so it is not used:
      // the creation fails, and the empty folder made for it goes again.
      if (still_named(path, fd)) ::rmdir(path.c_str());
      ::close(fd);
      return system_error(lock_error);
    }
    // A sweep may have removed the folder between the mkdir and the lock.
    if (!still_named(path, fd)) {
      passed_over = ENOENT;
      ::close(fd);
      continue;
    }
    return WorkFolder(std::move(path), fd);
  }
  return system_error(passed_over);
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

WorkFolder::~WorkFolder() {
  if (lock_fd_ < 0) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  ::close(lock_fd_);
}

void remove_abandoned_work_folders(const std::filesystem::path& parent) {
  std::error_code error;
  std::filesystem::directory_iterator entries(parent, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::path& path = entries->path();
    if (!is_work_folder_name(path.filename().native())) continue;
    const int fd = open_folder(real_work_folder_calls(), path, O_NOFOLLOW);
    if (fd < 0) continue;
    // The lock is free only when no live conversion holds the folder. Held
    // until the folder is gone, it keeps a second sweep away meanwhile; the
    // name must still be this folder's, not that of one made since.
    if (lock_at_once(real_work_folder_calls(), fd, LOCK_EX) == 0 && still_named(path, fd)) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    ::close(fd);
  }
}

}  // namespace korvane
