#include "replay_converter/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "replay_converter/text.h"

namespace korvane {

namespace {

int system_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t system_write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int system_close(int fd) { return ::close(fd); }

}  // namespace

const FileSystemCalls& real_file_system_calls() {
  static constexpr FileSystemCalls kCalls{system_open, system_write, system_close};
  return kCalls;
}

FileWriter::~FileWriter() {
  if (fd_ < 0) return;
  flush();
  calls_.close(fd_);
}

Status FileWriter::open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = calls_.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return make_error(system_error_text(errno));
  fd_ = fd;
  return {};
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

}  // namespace korvane
