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

#include "replay_converter/result.h"

namespace korvane {

// The system calls the writer makes, so that a test can make them fail.
// Each behaves like its POSIX namesake, errno included.
struct FileSystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*close)(int fd);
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
  // of the first failed write, of the final flush, or of the close.
  Status finish();

 private:
  void append_slow(const char* data, std::size_t size);
  void flush();
  void write_all(const char* data, std::size_t size);
  void fail(int error_number);

  const FileSystemCalls& calls_;
  int fd_ = -1;
  std::size_t used_ = 0;
  std::string error_;  // empty while every write succeeded
  char buffer_[kBufferSize];
};

}  // namespace korvane
