// A buffered writer over a POSIX file descriptor, for the replay document.
//
// The document is millions of small tokens, so appends only copy into an
// 8 KiB buffer and the first failure is kept rather than returned from every
// append: after it, further data is dropped and `finish()` reports it. Errors
// are the operating system's texts; callers put them into their own message.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "replay_converter/result.h"

namespace korvane {

// The system calls the writer makes, so that a test can make them fail.
// Each behaves like its POSIX namesake, errno included; `rename` is Linux's
// renameat2(2) relative to the current directory (flags 0 or RENAME_NOREPLACE).
struct FileSystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*close)(int fd);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to, unsigned flags);
};

// The real open(2), write(2) and close(2).
const FileSystemCalls& real_file_system_calls();

class FileWriter {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit FileWriter(const FileSystemCalls& calls = real_file_system_calls()) : calls_(calls) {}
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // Flushes what is buffered and closes the file, ignoring every error;
  // call finish() to learn whether the data reached the file.
  ~FileWriter();

  // Creates the file, or empties an existing one (mode 0644 before umask).
  // Error: the system's error text.
  Status open(const std::filesystem::path& path);

  // Creates a new file in `folder` under a name no file has, "{prefix}" and
  // 16 random hexadecimal digits and ".tmp" (mode 0644 before umask), for a
  // file that is moved into place once complete (move_to_free_name,
  // replace_file_with). finish() then also makes its data durable, so that
  // the name never shows a file whose data a crash could still lose.
  // Error: the system's error text.
  Status create_temporary(const std::filesystem::path& folder, std::string_view prefix);

  // The path given to open() or chosen by create_temporary().
  const std::filesystem::path& path() const { return path_; }

  // Buffers `size` bytes, writing the buffer out whenever it fills. After a
  // failure the data is dropped; `failed()` tells, `finish()` reports it.
  void append(const char* data, std::size_t size) {
    if (size <= kBufferSize - used_) {
      std::memcpy(buffer_ + used_, data, size);
      used_ += size;
      return;
    }
    append_slow(data, size);
  }

  bool failed() const { return !error_.empty(); }
  // The first failure so far (the system's error text), without closing.
  Status status() const;

  // Writes out the buffer and closes the file. Error: the system's error text
  // of the first failed write, of the final flush, of the sync of a temporary
  // file, or of the close.
  Status finish();

 private:
  void append_slow(const char* data, std::size_t size);
  void flush();
  void write_all(const char* data, std::size_t size);
  void fail(int error_number);

  const FileSystemCalls& calls_;
  std::filesystem::path path_;
  bool sync_on_finish_ = false;
  int fd_ = -1;
  std::size_t used_ = 0;
  std::string error_;  // empty while every write succeeded
  char buffer_[kBufferSize];
};

// Gives the complete file `from` the name `to` only when no entry has that
// name (a dangling link or an empty folder included): never replaces. On a
// file system without an atomic no-replace rename the name is claimed with
// an exclusive create first, then taken over by the rename. Returns EEXIST
// when the name is taken, else the system's error; no error on success.
std::error_code move_to_free_name(const std::filesystem::path& from, const std::filesystem::path& to,
                                  const FileSystemCalls& calls = real_file_system_calls());

// Gives the complete file `from` the name `to` in one step, replacing what
// had that name: a reader sees the old file or the new one, never a part.
std::error_code replace_file_with(const std::filesystem::path& from, const std::filesystem::path& to,
                                  const FileSystemCalls& calls = real_file_system_calls());

// Removes a file on every path out of a scope unless kept: the temporary
// file of a write that failed.
class RemoveUnlessKept {
 public:
  explicit RemoveUnlessKept(std::filesystem::path path) : path_(std::move(path)) {}
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  ~RemoveUnlessKept();
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

}  // namespace korvane
