#include "replay_converter/line_blocks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "replay_converter/text.h"

namespace korvane {
namespace {

// Gives `block` room for `capacity` bytes plus the parser's padding, keeping
// its first `keep` bytes. New room is left uninitialised (the reads fill what
// the lines use); only the padding is cleared.
void reserve_block(LineBlock& block, std::size_t capacity, std::size_t keep) {
  if (block.data && block.capacity >= capacity) return;
  std::unique_ptr<char[]> data(new char[capacity + simdjson::SIMDJSON_PADDING]);
  if (keep > 0) std::memcpy(data.get(), block.data.get(), keep);
  std::memset(data.get() + capacity, 0, simdjson::SIMDJSON_PADDING);
  block.data = std::move(data);
  block.capacity = capacity;
}

// The "\n" among `size` bytes. One memchr per line end: lines are long
// enough for that to beat a byte-by-byte count by far.
std::uint64_t count_line_ends(const char* data, std::size_t size) {
  std::uint64_t count = 0;
  const char* end = data + size;
  while (const void* newline = std::memchr(data, '\n', static_cast<std::size_t>(end - data))) {
    ++count;
    data = static_cast<const char*>(newline) + 1;
  }
  return count;
}

}  // namespace

Result<LineBlockReader> LineBlockReader::open(const std::filesystem::path& path, std::size_t block_bytes,
                                              std::size_t max_line_bytes) {
  KORVANE_ASSIGN_OR_RETURN(int fd, open_line_stream(path));
  return LineBlockReader(fd, korvane::path_text(path), std::max<std::size_t>(block_bytes, 1), max_line_bytes);
}

LineBlockReader::LineBlockReader(int fd, std::string path_text, std::size_t block_bytes,
                                 std::size_t max_line_bytes)
    : fd_(fd), path_text_(std::move(path_text)), block_bytes_(block_bytes), max_line_bytes_(max_line_bytes) {}

LineBlockReader::LineBlockReader(LineBlockReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_text_(std::move(other.path_text_)),
      block_bytes_(other.block_bytes_),
      max_line_bytes_(other.max_line_bytes_),
      carry_(std::move(other.carry_)),
      next_line_(other.next_line_),
      spare_(std::move(other.spare_)),
      spare_capacity_(std::exchange(other.spare_capacity_, 0)) {}

LineBlockReader::~LineBlockReader() {
  if (fd_ >= 0) ::close(fd_);
}

void LineBlockReader::cut(LineBlock& block, std::size_t filled) {
  const char* data = block.data.get();
  const void* last_newline = filled > 0 ? ::memrchr(data, '\n', filled) : nullptr;
  block.size = last_newline ? static_cast<std::size_t>(static_cast<const char*>(last_newline) - data) + 1 : 0;
  next_line_ += count_line_ends(data, block.size);
  carry_.assign(data + block.size, filled - block.size);
}

void LineBlockReader::give_back(LineBlock& block) {
  if (block.capacity <= block_bytes_) return;
  std::unique_ptr<char[]> data = std::move(block.data);
  std::size_t capacity = std::exchange(block.capacity, 0);
  block.size = 0;
  {
    MutexLock lock(spare_mutex_);
    if (capacity > spare_capacity_) {
      std::swap(data, spare_);
      std::swap(capacity, spare_capacity_);
    }
  }
  // The smaller buffer is freed here, outside the lock.
}

std::size_t LineBlockReader::spare_bytes() {
  MutexLock lock(spare_mutex_);
  return spare_capacity_;
}

void LineBlockReader::drop_spare() {
  std::unique_ptr<char[]> dropped;
  MutexLock lock(spare_mutex_);
  dropped = std::move(spare_);
  spare_capacity_ = 0;
}

void LineBlockReader::grow(LineBlock& block, std::size_t filled,
                           const std::function<void(std::size_t)>& before_taking) {
  std::unique_ptr<char[]> spare;
  std::size_t spare_capacity = 0;
  {
    MutexLock lock(spare_mutex_);
    if (spare_capacity_ > block.capacity) {
      spare = std::move(spare_);
      spare_capacity = std::exchange(spare_capacity_, 0);
    }
  }
  // Outside the lock: the caller may wait for a worker's give_back().
  if (spare) {
    if (before_taking) before_taking(spare_capacity - block.capacity);
    std::memcpy(spare.get(), block.data.get(), filled);
    block.data = std::move(spare);
    block.capacity = spare_capacity;
    return;
  }
  // The block is full and its line within the limit, so this is more room.
  const std::size_t capacity = std::min(block.capacity * 2, max_line_bytes_ + 2);
  if (before_taking) before_taking(capacity - block.capacity);
  reserve_block(block, capacity, filled);
}

void LineBlockReader::fill(LineBlock& block, const std::function<void(std::size_t)>& before_taking) {
  block.size = 0;
  block.first_line = next_line_;
  block.error.reset();
  block.last = false;

  // The carried start of a line holds no line end and is shorter than a
  // block (see cut), so a block of the usual size has room for more of it.
  give_back(block);
  if (before_taking && block.capacity < block_bytes_) before_taking(block_bytes_ - block.capacity);
  reserve_block(block, block_bytes_, 0);
  std::memcpy(block.data.get(), carry_.data(), carry_.size());
  std::size_t filled = carry_.size();
  carry_.clear();
  bool has_newline = false;
  bool grew = false;

  while (true) {
    if (filled == block.capacity) {
      if (has_newline) break;
      // One unfinished line fills the block: it may grow up to the limit.
      if (partial_line_too_long(filled, max_line_bytes_)) {
        block.error = line_too_long_error(path_text_, next_line_, max_line_bytes_);
        block.last = true;
        return;
      }
      grow(block, filled, before_taking);
      grew = true;
    }
    // At most a block's worth at a time, so that a grown block stops soon
    // after the line end that ends its long line.
    ssize_t got;
    do {
      got = ::read(fd_, block.data.get() + filled, std::min(block.capacity - filled, block_bytes_));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      // The lines before the unreadable one are still the block's.
      int error_number = errno;
      cut(block, filled);
      block.error = line_read_error(path_text_, next_line_, system_error_text(error_number));
      block.last = true;
      return;
    }
    if (got == 0) {
      // At the end of the file the last line needs no "\n".
      block.size = filled;
      block.last = true;
      return;
    }
    if (std::memchr(block.data.get() + filled, '\n', static_cast<std::size_t>(got))) has_newline = true;
    filled += static_cast<std::size_t>(got);
    if (has_newline && grew) break;
  }
  cut(block, filled);
  // The long lines are over: what the spare holds goes back to the system.
  if (!grew) drop_spare();
}

}  // namespace korvane
