// Reading a line stream in large blocks of whole lines, for passes that
// parse lines on several threads (the movement pass, movement_frames.h).
//
// One reading thread fills the blocks in file order; any thread may then
// walk a block's lines. A block ends at a line end: the start of a line that
// a read cut off is carried into the next block, and a line longer than the
// block size makes the block grow.
//
// Memory: every block holds its own buffer until it is given back, and the
// reader holds at most one more, its spare:
//  - a block that grew is read only up to the first line end after its long
//    line, so what it carries into the next block is less than one usual
//    block;
//  - once its lines are used, give_back() takes a grown buffer out of the
//    block as the reader's one spare (the larger of the two is kept), and
//    the next block that must grow takes the spare instead of a new buffer;
//  - the first block filled without growing drops the spare.
// So a user that gives each block back before the next fill holds one grown
// buffer through a run of long lines, as the serial line reader reuses its
// own. A user that fills blocks ahead of giving them back holds a grown
// buffer for each such block out at once, and bounds them itself: fill()
// tells it the bytes of every buffer it is about to take, so that it can wait
// for room first (the movement pass keeps them within its byte budget,
// movement_frames.h).
// The reading rules are the line reader's
// (line_reader.h): the same opening, line ends, line numbers, line-length
// limit and error texts, so that a pass gives the same first error and line
// number whichever reader it uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "replay_converter/annotated_mutex.h"
#include "replay_converter/line_reader.h"
#include "replay_converter/result.h"

namespace korvane {

struct LineBlock {
  // The block's bytes: `capacity` of them, followed by simdjson's padding so
  // that any line can be parsed in place. Allocated by the fill; none after
  // give_back() took a grown buffer.
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;           // bytes of whole lines at the front of `data`
  std::uint64_t first_line = 1;   // the number of the block's first line
  std::optional<Error> error;     // a reading error that follows the block's lines
  bool last = false;              // no block follows this one
};

class LineBlockReader {
 public:
  // Opens `path` like JsonLineReader::open. Blocks hold `block_bytes` of the
  // file (at least 1), more when one line is longer.
  static Result<LineBlockReader> open(const std::filesystem::path& path, std::size_t block_bytes,
                                      std::size_t max_line_bytes = kMaxLineBytes);

  LineBlockReader(LineBlockReader&& other) noexcept;
  LineBlockReader& operator=(LineBlockReader&&) = delete;
  LineBlockReader(const LineBlockReader&) = delete;
  LineBlockReader& operator=(const LineBlockReader&) = delete;
  ~LineBlockReader();

  // Fills `block` with the next whole lines of the file. At the end of the
  // file, or after a read failure or a line beyond the limit (then `error`,
  // after the lines that came before it), the block is the last one.
  // Before the block takes a buffer (a new one, or the spare) it calls
  // `before_taking`, when given, with the bytes that buffer adds to the
  // block's capacity; the buffer it replaces is freed once it is taken.
  void fill(LineBlock& block, const std::function<void(std::size_t)>& before_taking = nullptr);

  // Once the lines of `block` have been used: when the block grew beyond the
  // block size, its buffer becomes the reader's spare (the larger of it and
  // the spare is kept) and the block is left without lines or buffer.
  // Safe to call from any thread while the reading thread fills other blocks.
  void give_back(LineBlock& block);
  // The bytes of the spare held now (0 without one).
  std::size_t spare_bytes();

  const std::string& path_text() const { return path_text_; }
  std::size_t max_line_bytes() const { return max_line_bytes_; }

 private:
  LineBlockReader(int fd, std::string path_text, std::size_t block_bytes, std::size_t max_line_bytes);
  // Ends `block` at the last line end among its first `filled` bytes and
  // keeps the rest for the next block.
  void cut(LineBlock& block, std::size_t filled);
  // Makes room in a full `block` for more of one unfinished line, keeping its
  // `filled` bytes: the spare when it is larger, else twice the room (at
  // most what the line-length limit needs). Calls `before_taking` first,
  // as fill() does.
  void grow(LineBlock& block, std::size_t filled, const std::function<void(std::size_t)>& before_taking);
  void drop_spare();

  int fd_ = -1;
  std::string path_text_;
  std::size_t block_bytes_;
  std::size_t max_line_bytes_;
  std::string carry_;              // the start of a line cut off by the last read
  std::uint64_t next_line_ = 1;    // the number of the next block's first line
  Mutex spare_mutex_;  // guards the spare, which give_back() sets from any thread
  std::unique_ptr<char[]> spare_ KORVANE_GUARDED_BY(spare_mutex_);  // a grown buffer given back, with its padding
  std::size_t spare_capacity_ KORVANE_GUARDED_BY(spare_mutex_) = 0;
};

// Calls `on_line(std::string_view line, std::uint64_t number) -> Status` for
// every line of `block` in order, empty ones included, each without its line
// end and readable with simdjson's padding past it. The first error of the
// callback ends the walk and is returned.
template <class OnLine>
Status for_each_line_in_block(const LineBlock& block, OnLine&& on_line) {
  const char* data = block.data.get();
  std::uint64_t number = block.first_line;
  std::size_t begin = 0;
  while (begin < block.size) {
    const void* newline = std::memchr(data + begin, '\n', block.size - begin);
    std::size_t end = block.size;  // the last line of the file needs no "\n"
    std::size_t next = block.size;
    if (newline) {
      next = static_cast<std::size_t>(static_cast<const char*>(newline) - data);
      end = line_content_end(data, begin, next);
      ++next;
    }
    KORVANE_RETURN_IF_ERROR(on_line(std::string_view(data + begin, end - begin), number));
    ++number;
    begin = next;
  }
  return {};
}

}  // namespace korvane
