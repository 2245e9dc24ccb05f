#include "replay_converter/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "replay_converter/text.h"

namespace korvane {
namespace {

// Large reads keep the system calls few; the movement stream has millions of
// short lines. A longer line makes the buffer grow.
constexpr std::size_t kInitialCapacity = 256 * 1024;

constexpr std::string_view kNotRegularFile = "not a regular file";

// Why a file of this kind is not read: a directory has the system's own text.
Error kind_error(mode_t mode) {
  if (S_ISDIR(mode)) return make_error(system_error_text(EISDIR));
  return make_error(std::string(kNotRegularFile));
}

Error open_error(const std::string& path_text, std::string_view reason) {
  return make_error(fill("无法读取 {}：{}", {path_text, reason}));
}

Error parse_error(const std::string& path_text, std::uint64_t line_number, std::string_view reason) {
  return make_error(fill("{}:{} 不是有效的解析数据：{}", {path_text, std::to_string(line_number), reason}));
}

}  // namespace

// The reader's error texts, each built here only.

Error line_read_error(const std::string& path_text, std::uint64_t line_number, std::string_view reason) {
  return make_error(fill("读取 {} 第 {} 行失败：{}", {path_text, std::to_string(line_number), reason}));
}

Error line_too_long_error(const std::string& path_text, std::uint64_t line_number, std::size_t max_line_bytes) {
  return line_read_error(path_text, line_number,
                         "line is longer than " + std::to_string(max_line_bytes) + " bytes");
}

Result<int> open_regular_file_for_reading(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // Every system call would see the path cut at the NUL: another file.
  if (native.find('\0') != std::string::npos) return make_error(system_error_text(EINVAL));
  // A look first, so that no FIFO or device is even opened in the usual case.
  struct stat status;
  if (::stat(native.c_str(), &status) != 0) return make_error(system_error_text(errno));
  if (!S_ISREG(status.st_mode)) return kind_error(status.st_mode);

  // The path may have been replaced since: the open must not block, and the
  // kind of what was opened decides.
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return make_error(system_error_text(errno));
  if (::fstat(fd, &status) != 0) {
    const int error_number = errno;
    ::close(fd);
    return make_error(system_error_text(error_number));
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return kind_error(status.st_mode);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error_number = errno;
    ::close(fd);
    return make_error(system_error_text(error_number));
  }
  return fd;
}

Status read_to_end(int fd, std::string& out) {
  constexpr std::size_t kReadPiece = 64 * 1024;
  std::size_t filled = out.size();
  while (true) {
    if (filled == out.size()) out.resize(std::max(out.size() + kReadPiece, out.capacity()));
    const ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got == 0) {
      out.resize(filled);
      return {};
    } else if (errno != EINTR) {
      const int error_number = errno;
      out.resize(filled);
      return make_error(system_error_text(error_number));
    }
  }
}

Result<int> open_line_stream(const std::filesystem::path& path) {
  Result<int> fd = open_regular_file_for_reading(path);
  if (!fd.ok()) return open_error(path_text(path), fd.error());
  return *fd;
}

Result<JsonValue> parse_json_line(JsonLineParser& parser, const std::string& path_text, std::string_view line,
                                  std::uint64_t line_number, std::size_t max_line_bytes) {
  if (line.size() > max_line_bytes) return line_too_long_error(path_text, line_number, max_line_bytes);
  // A successful parse has validated the line's UTF-8 as well; only a failed
  // one needs the separate check, so that bad bytes are a read failure
  // rather than a parse failure.
  Result<JsonValue> parsed = parser.parse_padded(line.data(), line.size());
  if (!parsed.ok()) {
    if (!simdjson::validate_utf8(line.data(), line.size())) {
      return line_read_error(path_text, line_number, "line is not valid UTF-8");
    }
    return parse_error(path_text, line_number, parsed.error());
  }
  return parsed;
}

Result<JsonLineReader> JsonLineReader::open(const std::filesystem::path& path, std::size_t max_line_bytes) {
  KORVANE_ASSIGN_OR_RETURN(int fd, open_line_stream(path));
  return JsonLineReader(fd, korvane::path_text(path), max_line_bytes);
}

JsonLineReader::JsonLineReader(int fd, std::string path_text, std::size_t max_line_bytes)
    : fd_(fd),
      path_text_(std::move(path_text)),
      buffer_(kInitialCapacity + simdjson::SIMDJSON_PADDING),
      capacity_(kInitialCapacity),
      max_line_bytes_(max_line_bytes) {}

JsonLineReader::JsonLineReader(JsonLineReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_text_(std::move(other.path_text_)),
      buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_),
      begin_(other.begin_),
      end_(other.end_),
      at_end_of_file_(other.at_end_of_file_),
      line_number_(other.line_number_),
      max_line_bytes_(other.max_line_bytes_),
      line_(other.line_),
      parser_(std::move(other.parser_)),
      value_(other.value_) {}

JsonLineReader& JsonLineReader::operator=(JsonLineReader&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_text_ = std::move(other.path_text_);
    buffer_ = std::move(other.buffer_);
    capacity_ = other.capacity_;
    begin_ = other.begin_;
    end_ = other.end_;
    at_end_of_file_ = other.at_end_of_file_;
    line_number_ = other.line_number_;
    max_line_bytes_ = other.max_line_bytes_;
    line_ = other.line_;
    parser_ = std::move(other.parser_);
    value_ = other.value_;
  }
  return *this;
}

JsonLineReader::~JsonLineReader() { close(); }

void JsonLineReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status JsonLineReader::refill() {
  // Keep the unfinished line at the front of the buffer.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    // A full buffer holds one unfinished line.
    if (partial_line_too_long(end_, max_line_bytes_)) {
      return line_too_long_error(path_text_, line_number_ + 1, max_line_bytes_);
    }
    capacity_ = std::min(capacity_ * 2, max_line_bytes_ + 2);
    buffer_.resize(capacity_ + simdjson::SIMDJSON_PADDING);
  }
  ssize_t got;
  do {
    got = ::read(fd_, buffer_.data() + end_, capacity_ - end_);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return line_read_error(path_text_, line_number_ + 1, system_error_text(errno));
  if (got == 0) {
    at_end_of_file_ = true;
  } else {
    end_ += static_cast<std::size_t>(got);
  }
  return {};
}

Result<bool> JsonLineReader::next_line() {
  while (true) {
    std::size_t line_begin = begin_;
    std::size_t line_end;
    const void* newline = std::memchr(buffer_.data() + begin_, '\n', end_ - begin_);
    if (newline) {
      line_end = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.data());
      begin_ = line_end + 1;
      line_end = line_content_end(buffer_.data(), line_begin, line_end);
    } else if (!at_end_of_file_) {
      KORVANE_RETURN_IF_ERROR(refill());
      continue;
    } else if (begin_ < end_) {
      // The last line needs no "\n".
      line_end = end_;
      begin_ = end_;
    } else {
      return false;
    }
    ++line_number_;
    // The buffer holds the padding the parser needs beyond any line in it.
    line_ = std::string_view(buffer_.data() + line_begin, line_end - line_begin);
    return true;
  }
}

Result<bool> JsonLineReader::next() {
  while (true) {
    KORVANE_ASSIGN_OR_RETURN(bool has_line, next_line());
    if (!has_line) return false;
    if (line_.empty()) continue;
    KORVANE_ASSIGN_OR_RETURN(value_, parse_json_line(parser_, path_text_, line_, line_number_, max_line_bytes_));
    return true;
  }
}

}  // namespace korvane
