#include "replay_converter/file_writer.h"

#include <fcntl.h>
#include <stdio.h>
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

// Names drawn before create_temporary gives up; each clash is a 1 in 2^64 event.
constexpr int kTemporaryNameAttempts = 8;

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

}  // namespace

const FileSystemCalls& real_file_system_calls() {
  static constexpr FileSystemCalls kCalls{system_open, system_write, system_close, system_fsync, system_rename};
  return kCalls;
}

FileWriter::~FileWriter() {
  if (fd_ < 0) return;
  flush();
  calls_.close(fd_);
}

Status FileWriter::open(const std::filesystem::path& path) {
  const int fd = open_retrying(calls_, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return make_error(system_error_text(errno));
  fd_ = fd;
  path_ = path;
  return {};
}

Status FileWriter::create_temporary(const std::filesystem::path& folder, std::string_view prefix) {
  std::string digits;
  int error_number = EEXIST;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && error_number == EEXIST; ++attempt) {
    if (std::error_code error = random_hex(digits)) return make_error(system_error_text(error));
    std::filesystem::path candidate = folder / (std::string(prefix) + digits + ".tmp");
    const int fd = open_retrying(calls_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    if (fd >= 0) {
      fd_ = fd;
      path_ = std::move(candidate);
      sync_on_finish_ = true;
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
  if (fd_ >= 0 && sync_on_finish_ && !failed()) {
    int synced;
    do {
      synced = calls_.fsync(fd_);
    } while (synced != 0 && errno == EINTR);
    if (synced != 0) fail(errno);
  }
  if (fd_ >= 0) {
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

std::error_code move_to_free_name(const std::filesystem::path& from, const std::filesystem::path& to,
                                  const FileSystemCalls& calls) {
  if (calls.rename(from.c_str(), to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno_code(errno);
  // This file system cannot rename without replacing: claim the name with an
  // exclusive create, which fails when it is taken, then rename over the claim.
  const int claim = open_retrying(calls, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
  if (claim < 0) return errno_code(errno);
  calls.close(claim);
  if (calls.rename(from.c_str(), to.c_str(), 0) == 0) return {};
  const std::error_code error = errno_code(errno);
  ::unlink(to.c_str());
  return error;
}

std::error_code replace_file_with(const std::filesystem::path& from, const std::filesystem::path& to,
                                  const FileSystemCalls& calls) {
  if (calls.rename(from.c_str(), to.c_str(), 0) == 0) return {};
  return errno_code(errno);
}

RemoveUnlessKept::~RemoveUnlessKept() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace korvane
