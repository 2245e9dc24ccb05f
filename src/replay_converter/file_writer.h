// A buffered writer over a POSIX file descriptor, for the replay document.
//
// The document is millions of small tokens, so appends only copy into an
// 8 KiB buffer and the first failure is kept rather than returned from every
// append: after it, further data is dropped and `finish()` reports it. Errors
// are the operating system's texts; callers put them into their own message.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "replay_converter/result.h"

namespace korvane {

// The system calls the writer makes, so that a test can make them fail or
// stop the sequence between any two of them. Each behaves like its POSIX
// namesake, errno included; `rename` is Linux's renameat2(2) relative to the
// current directory (flags 0 or RENAME_NOREPLACE), and `link` is linkat(2)
// relative to the current directory (flags 0 or AT_SYMLINK_FOLLOW).
struct FileSystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*close)(int fd);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to, unsigned flags);
  int (*link)(const char* from, const char* to, int flags);
  int (*unlink)(const char* path);
  int (*fstat)(int fd, struct stat* out);
  int (*lstat)(const char* path, struct stat* out);
};

// The real system calls.
const FileSystemCalls& real_file_system_calls();

// Names drawn for a named temporary file before giving up; each clash is a
// 1 in 2^64 event.
inline constexpr int kTemporaryNameAttempts = 8;

class FileWriter {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit FileWriter(const FileSystemCalls& calls = real_file_system_calls()) : calls_(calls) {}
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // Flushes what is buffered and closes the file, ignoring every error;
  // call finish() to learn whether the data reached the file. A temporary
  // file that was not placed is gone afterwards.
  ~FileWriter();

  // Creates the file, or empties an existing one (mode 0644 before umask).
  // Error: the system's error text.
  Status open(const std::filesystem::path& path);

  // Creates a new file in `folder` (mode 0644 before umask) for a document
  // that is given its name only once complete (place_at_free_name,
  // place_replacing). The file has no name at all while it is written
  // (O_TMPFILE), so that a process killed meanwhile leaves nothing behind;
  // on a file system without unnamed files it is named "{prefix}", 16 random
  // hexadecimal digits and ".tmp", and removed again unless placed. finish()
  // also makes its data durable, so that a name never shows a file whose data
  // a crash could still lose. Error: the system's error text.
  Status create_temporary(const std::filesystem::path& folder, std::string_view prefix);

  // The path given to open() or the name of a named temporary file; empty
  // for an unnamed one.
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

  // Writes out the buffer and closes the file (an unnamed temporary file is
  // only closed once placed, as it is reached through its descriptor).
  // Error: the system's error text of the first failed write, of the final
  // flush, of the sync of a temporary file, or of the close.
  Status finish();

  // Gives the finished temporary file the name `to` only when no entry has
  // that name (a dangling link or an empty folder included). Where the file
  // system has unnamed files, an atomic no-replace rename or hard links, it
  // never replaces and never shows `to` as anything but the complete file: a
  // named temporary file without the rename is linked to `to` (which fails
  // when the name is taken) and its own name removed.
  // Where it has none of the three, `to` is claimed with an exclusive create
  // of an empty file (which fails when the name is taken) and the file is
  // renamed over the claim. Then, for the moment between the two steps, `to`
  // shows the empty claim, and a process killed in that moment leaves it
  // there beside the complete temporary file. The rename goes ahead only
  // while `to` still shows the claim (the same device and inode); when it
  // shows another file or none, the name counts as taken. After a failed
  // rename the claim is removed only while `to` still shows it; it stays
  // whenever its identity or what `to` shows cannot be read. Such a file system
  // has no call that checks and renames or removes in one step: another
  // process that replaces the claim between the check and the step can still
  // lose its file.
  // Returns EEXIST when the name is taken, else the system's error; no error
  // on success.
  std::error_code place_at_free_name(const std::filesystem::path& to);

  // Gives the finished temporary file the name `to` in one step, replacing
  // what had that name: a reader sees the old file or the new one, never a
  // part. An unnamed file is given a temporary name first, for the rename.
  std::error_code place_replacing(const std::filesystem::path& to);

 private:
  enum class Kind { kNamed, kNamedTemporary, kUnnamedTemporary };

  void append_slow(const char* data, std::size_t size);
  void flush();
  void write_all(const char* data, std::size_t size);
  void fail(int error_number);
  Status create_named_temporary();
  std::error_code link_unnamed(const std::filesystem::path& to);
  std::error_code claim_and_rename(const std::filesystem::path& to);
  std::error_code compare_name(const std::filesystem::path& path, const struct stat& file) const;
  void close_placed();

  const FileSystemCalls& calls_;
  Kind kind_ = Kind::kNamed;
  std::filesystem::path path_;
  std::filesystem::path folder_;  // of a temporary file
  std::string prefix_;            // of a temporary file's name
  bool placed_ = false;
  int fd_ = -1;
  std::size_t used_ = 0;
  std::string error_;  // empty while every write succeeded
  char buffer_[kBufferSize];
};

}  // namespace korvane
