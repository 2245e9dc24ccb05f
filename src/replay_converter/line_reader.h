// Streaming reader for the sidecar's line streams (events.ndjson and
// movement.ndjson): one JSON value per line, "\n" or "\r\n" line ends.
//
// Lines are counted from 1, empty ones included; empty lines are skipped.
// Every other line must be valid UTF-8 and exactly one JSON value. The file is
// read in large pieces and each line is parsed straight out of the read
// buffer, so only the current line and its parsed value are held at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "replay_converter/input_limits.h"
#include "replay_converter/json_values.h"
#include "replay_converter/result.h"

namespace korvane {

// The reading rules that every reader of a line stream shares: this reader
// and the block reader of the parallel movement pass (line_blocks.h).

// Opens an outside file for reading, accepting only a regular file (links
// followed). A FIFO without a writer would block open(2) forever and a device
// may never end, so neither is read: the kind is checked before the open, the
// open itself cannot block, and the opened file is checked again. Returns a
// descriptor in blocking mode with close-on-exec, which the caller closes, or
// the error text: the system's text for a failed look-up or open (a path
// holding NUL is EINVAL, as it names no file), EISDIR's for a directory, and
// "not a regular file" for a FIFO, device or socket.
Result<int> open_regular_file_for_reading(const std::filesystem::path& path);

// Appends the rest of the open file `fd` to `out`, reading straight into its
// reserved capacity first. Error: the system's text of the failed read.
Status read_to_end(int fd, std::string& out);

// Opens a line stream for reading with open_regular_file_for_reading and gives
// its descriptor, which the caller closes. Failure gives "无法读取 {}：{}".
Result<int> open_line_stream(const std::filesystem::path& path);

// "读取 {} 第 {} 行失败：{}": a line that cannot be read.
Error line_read_error(const std::string& path_text, std::uint64_t line_number, std::string_view reason);

// Whether `pending` bytes of a line whose end has not been seen yet already
// make it longer than `max_line_bytes` (a "\r" before the coming "\n" would
// not count); then line_too_long_error() is the line's error.
inline bool partial_line_too_long(std::size_t pending, std::size_t max_line_bytes) {
  return pending > max_line_bytes + 1;
}
Error line_too_long_error(const std::string& path_text, std::uint64_t line_number, std::size_t max_line_bytes);

// The end of the line content [begin, newline): a "\r" right before the
// "\n" at `newline` belongs to the line end, as "\r\n" ends a line like "\n".
inline std::size_t line_content_end(const char* data, std::size_t begin, std::size_t newline) {
  return newline > begin && data[newline - 1] == '\r' ? newline - 1 : newline;
}

// Parses one non-empty line, given without its line end. `line` must stay
// readable for simdjson::SIMDJSON_PADDING bytes past its end. Errors: a line
// longer than `max_line_bytes` or not valid UTF-8 gives the read error text,
// a line that is not exactly one JSON value "{}:{} 不是有效的解析数据：{}".
Result<JsonValue> parse_json_line(JsonLineParser& parser, const std::string& path_text, std::string_view line,
                                  std::uint64_t line_number, std::size_t max_line_bytes);

class JsonLineReader {
 public:
  // Opens `path`; failure gives "无法读取 {}：{}". Lines longer than
  // `max_line_bytes` fail (see parse_json_line).
  static Result<JsonLineReader> open(const std::filesystem::path& path, std::size_t max_line_bytes = kMaxLineBytes);

  JsonLineReader(JsonLineReader&& other) noexcept;
  JsonLineReader& operator=(JsonLineReader&& other) noexcept;
  JsonLineReader(const JsonLineReader&) = delete;
  JsonLineReader& operator=(const JsonLineReader&) = delete;
  ~JsonLineReader();

  // Moves to the next non-empty line and parses it: true when there is one,
  // false at the end of the file. Errors: "读取 {} 第 {} 行失败：{}" for a
  // read failure or a line that is not UTF-8, "{}:{} 不是有效的解析数据：{}"
  // for a line that is not exactly one JSON value.
  Result<bool> next();

  // Moves to the next line, empty ones included, without parsing it: true
  // when there is one. Only a read failure or a line that grew beyond the
  // limit before its end is an error here. The line is then line(), and
  // parse_json_line() applies the remaining rules.
  Result<bool> next_line();

  // The current line's value; valid until the next call of next().
  JsonValue value() const { return value_; }
  // The current line without its line end, readable with simdjson's padding
  // past its end; valid until the next call of next() or next_line().
  std::string_view line() const { return line_; }
  // The current line's number, counted from 1 over every line read.
  std::uint64_t line_number() const { return line_number_; }
  // The path as shown in messages.
  const std::string& path_text() const { return path_text_; }
  std::size_t max_line_bytes() const { return max_line_bytes_; }

 private:
  JsonLineReader(int fd, std::string path_text, std::size_t max_line_bytes);
  // Makes room and reads the next piece of the file after the pending bytes.
  Status refill();
  void close();

  int fd_ = -1;
  std::string path_text_;  // the path as shown in messages
  // Pending bytes are buffer_[begin_, end_). The buffer always keeps
  // simdjson's padding beyond `capacity_`, so any line in it can be parsed in
  // place without a copy.
  std::vector<char> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_of_file_ = false;
  std::uint64_t line_number_ = 0;
  std::size_t max_line_bytes_ = kMaxLineBytes;
  std::string_view line_;
  JsonLineParser parser_;
  JsonValue value_;
};

// Calls `on_line(JsonValue value, std::uint64_t line_number) -> Status` for
// every non-empty line of `path` in file order. The first error, of the
// reading or of the callback, ends the reading and is returned.
template <class OnLine>
Status for_each_json_line(const std::filesystem::path& path, OnLine&& on_line) {
  KORVANE_ASSIGN_OR_RETURN(JsonLineReader reader, JsonLineReader::open(path));
  while (true) {
    KORVANE_ASSIGN_OR_RETURN(bool has_line, reader.next());
    if (!has_line) return {};
    KORVANE_RETURN_IF_ERROR(on_line(reader.value(), reader.line_number()));
  }
}

}  // namespace korvane
