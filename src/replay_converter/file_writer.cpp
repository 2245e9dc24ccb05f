#include "replay_converter/file_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/random.h"
#include "replay_converter/text.h"

namespace korvane {

namespace {

int system_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t system_write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int system_close(int fd) { return ::close(fd); }
int system_fsync(int fd) { return ::fsync(fd); }
int system_rename(const char* from, const char* to, unsigned flags) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}
int system_link(const char* from, const char* to, int flags) {
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, flags);
}
int system_unlink(const char* path) { return ::unlink(path); }
int system_fstat(int fd, struct stat* out) { return ::fstat(fd, out); }
int system_lstat(const char* path, struct stat* out) { return ::lstat(path, out); }

std::error_code errno_code(int error_number) { return {error_number, std::system_category()}; }

int open_retrying(const FileSystemCalls& calls, const char* path, int flags) {
  int fd;
  do {
    fd = calls.open(path, flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// 16 lower-case hexadecimal digits from the system's random generator.
std::error_code random_hex(std::string& out) {
  std::array<std::uint8_t, 8> bytes;
  if (std::error_code error = fill_random_bytes(bytes)) return error;
  static constexpr char kDigits[] = "0123456789abcdef";
  out.clear();
  for (std::uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return {};
}

// A fresh name "{prefix}{16 hex digits}.tmp" in `folder` for each attempt.
std::error_code temporary_name(const std::filesystem::path& folder, std::string_view prefix,
                               std::filesystem::path& out) {
  std::string digits;
  if (std::error_code error = random_hex(digits)) return error;
  out = folder / (std::string(prefix) + digits + ".tmp");
  return {};
}

// The open file's own path in /proc, through which an unnamed file is given
// a name: linkat(2) follows it to the file itself.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The file system cannot give a file without a name: old kernels see only
// O_DIRECTORY in O_TMPFILE and answer EISDIR.
bool unnamed_files_unsupported(int error_number) {
  return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL;
}

// The file system cannot rename without replacing.
bool no_replace_unsupported(int error_number) {
  return error_number == EINVAL || error_number == ENOSYS || error_number == EOPNOTSUPP;
}

// The file system has no hard links.
bool links_unsupported(int error_number) {
  return error_number == EPERM || error_number == EOPNOTSUPP || error_number == ENOSYS;
}

}  // namespace

const FileSystemCalls& real_file_system_calls() {
  static constexpr FileSystemCalls kCalls{system_open,   system_write, system_close,
                                          system_fsync,  system_rename, system_link,
                                          system_unlink, system_fstat, system_lstat};
  return kCalls;
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) {
    flush();
    calls_.close(fd_);
  }
  // An unnamed file vanishes with its descriptor; a named one is removed.
  if (kind_ == Kind::kNamedTemporary && !placed_ && !path_.empty()) calls_.unlink(path_.c_str());
}

Status FileWriter::open(const std::filesystem::path& path) {
  const int fd = open_retrying(calls_, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return make_error(system_error_text(errno));
  fd_ = fd;
  path_ = path;
  kind_ = Kind::kNamed;
  return {};
}

Status FileWriter::create_temporary(const std::filesystem::path& folder, std::string_view prefix) {
  folder_ = folder;
  prefix_ = prefix;
  const int fd = open_retrying(calls_, folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    // Without /proc the file could never be given its name.
    if (::access(descriptor_path(fd).c_str(), F_OK) == 0) {
      fd_ = fd;
      kind_ = Kind::kUnnamedTemporary;
      return {};
    }
    calls_.close(fd);
  } else if (!unnamed_files_unsupported(errno)) {
    return make_error(system_error_text(errno));
  }
  return create_named_temporary();
}

Status FileWriter::create_named_temporary() {
  int error_number = EEXIST;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && error_number == EEXIST; ++attempt) {
    std::filesystem::path candidate;
    if (std::error_code error = temporary_name(folder_, prefix_, candidate)) {
      return make_error(system_error_text(error));
    }
    const int fd = open_retrying(calls_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    if (fd >= 0) {
      fd_ = fd;
      path_ = std::move(candidate);
      kind_ = Kind::kNamedTemporary;
      return {};
    }
    error_number = errno;
  }
  return make_error(system_error_text(error_number));
}

void FileWriter::append_slow(const char* data, std::size_t size) {
  while (size > 0 && !failed()) {
    std::size_t chunk = std::min(size, kBufferSize - used_);
    std::memcpy(buffer_ + used_, data, chunk);
    used_ += chunk;
    data += chunk;
    size -= chunk;
    if (used_ == kBufferSize) flush();
  }
}

void FileWriter::flush() {
  if (used_ > 0 && !failed()) write_all(buffer_, used_);
  used_ = 0;
}

void FileWriter::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = calls_.write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      return;
    }
    // A regular file never accepts zero bytes of a non-empty write; treat it
    // as an I/O error rather than spin.
    if (written == 0) {
      fail(EIO);
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void FileWriter::fail(int error_number) {
  if (!failed()) error_ = system_error_text(error_number);
}

Status FileWriter::finish() {
  // Flushed even without an open file, so that data appended then is
  // reported as lost (EBADF) instead of vanishing.
  flush();
  if (fd_ >= 0 && kind_ != Kind::kNamed && !failed()) {
    int synced;
    do {
      synced = calls_.fsync(fd_);
    } while (synced != 0 && errno == EINTR);
    if (synced != 0) fail(errno);
  }
  if (fd_ >= 0 && kind_ != Kind::kUnnamedTemporary) {
    // Linux releases the descriptor even when close is interrupted, so it is
    // never retried, and EINTR says nothing about the data.
    if (calls_.close(fd_) != 0 && errno != EINTR) fail(errno);
    fd_ = -1;
  }
  return status();
}

Status FileWriter::status() const {
  if (failed()) return make_error(error_);
  return {};
}

std::error_code FileWriter::link_unnamed(const std::filesystem::path& to) {
  if (calls_.link(descriptor_path(fd_).c_str(), to.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  return errno_code(errno);
}

// The data was synced before the file got its name, so a failed close says
// nothing about it.
void FileWriter::close_placed() {
  placed_ = true;
  if (fd_ >= 0) calls_.close(fd_);
  fd_ = -1;
}

std::error_code FileWriter::place_at_free_name(const std::filesystem::path& to) {
  if (kind_ == Kind::kUnnamedTemporary) {
    // A link never replaces: it fails with EEXIST when the name is taken.
    if (std::error_code error = link_unnamed(to)) return error;
    close_placed();
    return {};
  }
  if (calls_.rename(path_.c_str(), to.c_str(), RENAME_NOREPLACE) == 0) {
    placed_ = true;
    return {};
  }
  if (!no_replace_unsupported(errno)) return errno_code(errno);
  // This file system cannot rename without replacing: a hard link of the
  // complete file claims the name (failing when it is taken), then the
  // temporary name goes.
  if (calls_.link(path_.c_str(), to.c_str(), 0) == 0) {
    placed_ = true;
    calls_.unlink(path_.c_str());
    return {};
  }
  if (!links_unsupported(errno)) return errno_code(errno);
  return claim_and_rename(to);
}

// No error when `path` shows `file` (the same device and inode); EEXIST when
// it shows another file or none; else the system's error.
std::error_code FileWriter::compare_name(const std::filesystem::path& path, const struct stat& file) const {
  struct stat shown;
  if (calls_.lstat(path.c_str(), &shown) != 0) {
    return errno == ENOENT ? std::make_error_code(std::errc::file_exists) : errno_code(errno);
  }
  if (shown.st_dev == file.st_dev && shown.st_ino == file.st_ino) return {};
  return std::make_error_code(std::errc::file_exists);
}

// Neither a no-replace rename nor links: an exclusive create claims the name
// (failing when it is taken) and the file is renamed over the claim, so the
// name shows the empty claim for the moment between the two. The claim stays
// open until the end: a file in use keeps its inode, so no other file can
// show the claim's device and inode number meanwhile, and a file system that
// makes up inode numbers keeps the claim's.
std::error_code FileWriter::claim_and_rename(const std::filesystem::path& to) {
  const int claim = open_retrying(calls_, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
  if (claim < 0) return errno_code(errno);
  struct stat claimed;
  if (calls_.fstat(claim, &claimed) != 0) {
    // Without its identity the claim cannot be told from a file put there
    // since: it stays.
    const std::error_code error = errno_code(errno);
    calls_.close(claim);
    return error;
  }
  // EEXIST when somebody removed or replaced the claim: the name is theirs
  // now. Another error leaves the claim, which cannot be told apart.
  std::error_code error = compare_name(to, claimed);
  if (!error) {
    if (calls_.rename(path_.c_str(), to.c_str(), 0) == 0) {
      placed_ = true;
    } else {
      error = errno_code(errno);
      if (!compare_name(to, claimed)) calls_.unlink(to.c_str());
    }
  }
  calls_.close(claim);
  return error;
}

std::error_code FileWriter::place_replacing(const std::filesystem::path& to) {
  if (kind_ != Kind::kUnnamedTemporary) {
    if (calls_.rename(path_.c_str(), to.c_str(), 0) != 0) return errno_code(errno);
    placed_ = true;
    return {};
  }
  // A link cannot replace: the file takes a temporary name beside `to` for
  // the one step of the rename, and loses it again if the rename fails.
  std::error_code error = std::make_error_code(std::errc::file_exists);
  std::filesystem::path named;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && error == std::errc::file_exists; ++attempt) {
    if (std::error_code name_error = temporary_name(folder_, prefix_, named)) return name_error;
    error = link_unnamed(named);
  }
  if (error) return error;
  if (calls_.rename(named.c_str(), to.c_str(), 0) != 0) {
    error = errno_code(errno);
    calls_.unlink(named.c_str());
    return error;
  }
  close_placed();
  return {};
}

}  // namespace korvane
