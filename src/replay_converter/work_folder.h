// The private work folder of one conversion, and the sweep of the folders
// that conversions killed earlier left behind.
//
// A conversion holds a shared lock (flock) on its work folder from before it
// uses the folder until after it has removed it; without the lock it does
// not use the folder at all. The kernel drops the lock when the process
// ends, however it ends, so a folder whose lock can be taken exclusively has
// no live owner: the sweep removes exactly those. Two conversions at once, in
// one process or in two, each use only a folder they made themselves, hold
// their own lock and never lose their folder to the other's sweep.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "replay_converter/result.h"

namespace korvane {

// Work folder names: "replay-convert-{process id}-{milliseconds}".
inline constexpr std::string_view kWorkFolderTemplate = "replay-convert-{}-{}";

// Names tried for a new work folder before giving up. A name is passed over
// when a folder of that name is there already (whoever holds it: a
// conversion of another pid namespace with the same id and millisecond, or
// nobody), when a sweep holds the lock of the folder just made, and when a
// sweep removed that folder before it was locked.
inline constexpr int kWorkFolderAttempts = 8;

// The calls WorkFolder::create makes on a new folder between making it and
// holding its lock, so that a test can put another conversion's sweep
// between them or make the lock fail. Each behaves like its POSIX namesake,
// errno included.
struct WorkFolderCalls {
  int (*open)(const char* path, int flags);
  int (*flock)(int fd, int operation);
};

// The real system calls.
const WorkFolderCalls& real_work_folder_calls();

// Whether `name` has the form of kWorkFolderTemplate: both placeholders
// decimal digits, nothing else.
bool is_work_folder_name(std::string_view name);

class WorkFolder {
 public:
  // Makes the work folder "replay-convert-{process_id}-{millis}" in
  // `parent`, with every missing parent folder, and locks it; a folder is
  // given out only when this call made it (its mkdir succeeded) and only
  // while it holds its lock under its name, so that no sweep can take it.
  // `next_millis` gives the milliseconds for each name tried; the next name
  // is tried when a folder of that name is there already (it is left as it
  // was, whoever holds it), when a sweep has the lock of the new folder or
  // when a sweep removed it first. An open or a lock of the new folder that
  // fails otherwise (EACCES, ENOLCK) fails the creation, and the folder is
  // removed again. Error: the system's error text; when every name was
  // passed over, that of the last one's reason (EEXIST for a name that was
  // there already).
  static Result<WorkFolder> create(const std::filesystem::path& parent, std::uint64_t process_id,
                                   const std::function<std::uint64_t()>& next_millis,
                                   const WorkFolderCalls& calls = real_work_folder_calls());

  WorkFolder(WorkFolder&& other) noexcept;
  WorkFolder& operator=(WorkFolder&&) = delete;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  // Removes the folder and everything in it (a failure is ignored), then
  // releases the lock.
  ~WorkFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  WorkFolder(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}

  std::filesystem::path path_;
  int lock_fd_ = -1;  // the open folder, holding the lock; -1 once moved from
};

// Removes every work folder in `parent` whose owner has ended: each entry
// whose name is a work folder name, that is a folder itself (not a link), and
// whose lock can be taken exclusively at once; it stays locked while it is
// removed. Anything else, and every failure, is left alone.
void remove_abandoned_work_folders(const std::filesystem::path& parent);

}  // namespace korvane
