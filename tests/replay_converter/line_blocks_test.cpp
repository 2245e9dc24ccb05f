#include "replay_converter/line_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "replay_converter/scratch_dir.h"
#include "replay_converter/text.h"

namespace korvane {
namespace {

using korvane::testing::ScratchDir;

struct Line {
  std::uint64_t number;
  std::string text;
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Line& line) { return out << line.number << ": " << line.text; }

// Every line (empty ones included) and the first error, as one reader sees them.
struct Reading {
  std::vector<Line> lines;
  std::string error;  // empty without an error
  bool operator==(const Reading&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Reading& reading) {
  for (const Line& line : reading.lines) out << line << "\n";
  return out << "error: " << reading.error;
}

Reading read_with_line_reader(const std::filesystem::path& path, std::size_t max_line_bytes) {
  Reading reading;
  auto reader = JsonLineReader::open(path, max_line_bytes);
  if (!reader.ok()) {
    reading.error = reader.error();
    return reading;
  }
  while (true) {
    auto has_line = reader->next_line();
    if (!has_line.ok()) {
      reading.error = has_line.error();
      return reading;
    }
    if (!*has_line) return reading;
    // The complete-line rule of both readers, as the passes apply it.
    if (reader->line().size() > max_line_bytes) {
      reading.error = line_too_long_error(reader->path_text(), reader->line_number(), max_line_bytes).text;
      return reading;
    }
    reading.lines.push_back({reader->line_number(), std::string(reader->line())});
  }
}

// Also checks that every block but the last ends at a line end and that each
// block's first line number continues the previous block.
Reading read_with_blocks(const std::filesystem::path& path, std::size_t block_bytes, std::size_t max_line_bytes,
                         std::size_t* block_count = nullptr) {
  Reading reading;
  auto reader = LineBlockReader::open(path, block_bytes, max_line_bytes);
  if (!reader.ok()) {
    reading.error = reader.error();
    return reading;
  }
  LineBlock block;
  std::uint64_t expected_first = 1;
  std::size_t blocks = 0;
  do {
    reader->fill(block);
    ++blocks;
    EXPECT_EQ(block.first_line, expected_first);
    if (!block.last) {
      EXPECT_EQ(block.data[block.size - 1], '\n') << "block " << blocks << " ends inside a line";
    }
    Status walked = for_each_line_in_block(block, [&](std::string_view line, std::uint64_t number) -> Status {
      expected_first = number + 1;
      if (line.size() > max_line_bytes) return line_too_long_error(reader->path_text(), number, max_line_bytes);
      reading.lines.push_back({number, std::string(line)});
      return {};
    });
    if (!walked.ok()) {
      reading.error = walked.error();
      break;
    }
    if (block.error) reading.error = block.error->text;
    // As the parallel pass does once a block's lines are used.
    reader->give_back(block);
  } while (!block.last);
  if (block_count) *block_count = blocks;
  return reading;
}

// The same bytes give the same lines, numbers and first error as the line
// reader, whatever the block size: lines cut by a read are carried whole into
// the next block, and a line longer than a block makes the block grow.
TEST(LineBlockReader, SameLinesAsTheLineReaderForEveryBlockSize) {
  std::string long_line = "{\"long\":\"" + std::string(300, 'z') + "\"}";
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t max_line_bytes;
  } cases[] = {
      {"lf", "{\"a\":1}\n{\"b\":2}\n", kMaxLineBytes},
      {"crlf", "{\"a\":1}\r\n{\"b\":2}\r\n", kMaxLineBytes},
      {"last line without newline", "{\"a\":1}\n[2]", kMaxLineBytes},
      {"empty lines counted", "\n\r\n{}\n\n7\n\n", kMaxLineBytes},
      {"lone carriage return as last line", "{}\n\r", kMaxLineBytes},
      {"second carriage return stays", "{}\r\r\n{}\n", kMaxLineBytes},
      {"line longer than most blocks", "1\n" + long_line + "\n2\r\n" + long_line, kMaxLineBytes},
      {"empty file", "", kMaxLineBytes},
      {"only newlines", "\n\n\n", kMaxLineBytes},
      {"line at the limit", "12345678\n123456789\r\n", 9},
      {"line over the limit in the middle", "1\n2\n1234567890\n3\n", 9},
      {"line over the limit at the end without newline", "1\n2\n1234567890", 9},
      {"line of exactly limit plus carriage return", "1\n123456789\r\n4\n", 9},
      {"endless line beyond the limit", "1\n" + std::string(5000, 'x'), 100},
      {"long line then a line over the limit", long_line + "\n" + std::string(400, 'y') + "\n", 350},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    auto path = dir.write("movement.ndjson", c.bytes);
    Reading expected = read_with_line_reader(path, c.max_line_bytes);
    for (std::size_t block_bytes : {1, 2, 3, 5, 8, 13, 64, 333, 4096}) {
      SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block_bytes));
      EXPECT_EQ(read_with_blocks(path, block_bytes, c.max_line_bytes), expected);
    }
  }
}

// The cases above would pass if both readers lost the same lines: pin the
// reading of a few of them down.
TEST(LineBlockReader, ExactLinesAndErrors) {
  ScratchDir dir;
  auto plain = dir.write("plain.ndjson", "\r\n{}\r\n\nx\r");
  EXPECT_EQ(read_with_blocks(plain, 2, kMaxLineBytes),
            (Reading{{{1, ""}, {2, "{}"}, {3, ""}, {4, "x\r"}}, ""}));

  auto over = dir.write("over.ndjson", "1\n22\n" + std::string(50, 'x') + "\n4\n");
  Reading reading = read_with_blocks(over, 4, 10);
  EXPECT_EQ(reading.lines, (std::vector<Line>{{1, "1"}, {2, "22"}}));
  EXPECT_EQ(reading.error, "读取 " + path_text(over) + " 第 3 行失败：line is longer than 10 bytes");
}

TEST(LineBlockReader, MissingFileAndDirectory) {
  ScratchDir dir;
  auto missing = dir.path() / "absent.ndjson";
  EXPECT_EQ(read_with_blocks(missing, 64, kMaxLineBytes).error,
            "无法读取 " + path_text(missing) + "：No such file or directory (os error 2)");
  // A folder is no file to read, like a missing one: both readers open through the same rule.
  EXPECT_EQ(read_with_blocks(dir.path(), 64, kMaxLineBytes).error,
            "无法读取 " + path_text(dir.path()) + "：Is a directory (os error 21)");
}

// Fills `block`, telling the bytes of every buffer the block takes before it
// takes it (the pipeline waits there for room): at each announcement the
// block still has the capacity the previous one led to, and after the fill
// the capacity the last one led to. Gives the bytes announced.
std::size_t fill_announced(LineBlockReader& reader, LineBlock& block) {
  std::optional<std::size_t> announced_capacity;
  std::size_t announced = 0;
  reader.fill(block, [&](std::size_t more) {
    if (announced_capacity) {
      EXPECT_EQ(block.capacity, *announced_capacity) << "a buffer taken unannounced";
    }
    EXPECT_GT(more, 0u);
    announced_capacity = block.capacity + more;
    announced += more;
  });
  if (announced_capacity) {
    EXPECT_EQ(block.capacity, *announced_capacity) << "a buffer taken unannounced";
  }
  return announced;
}

// A run of long lines holds one grown buffer: a block that grew stops soon
// after its long line, gives its buffer back once used, and the next block
// that must grow takes that very buffer. The first block that needs no
// growth drops it, so one long line does not keep its memory for the rest of
// the file. Every buffer a block takes, the spare too, is announced first.
TEST(LineBlockReader, LongLinesShareOneBufferAndGiveItBack) {
  ScratchDir dir;
  constexpr std::size_t kBlock = 256;
  const std::string long_line = std::string(10000, 'x') + "\n";
  std::string bytes = long_line + long_line + long_line;
  for (int i = 0; i < 3000; ++i) bytes += "{\"i\":" + std::to_string(i) + "}\n";
  auto reader = LineBlockReader::open(dir.write("m.ndjson", bytes), kBlock);
  ASSERT_TRUE(reader.ok());

  LineBlock blocks[3];
  const char* grown = nullptr;
  std::uint64_t next = 1;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("long line " + std::to_string(i + 1));
    LineBlock& block = blocks[i];
    // A block without a buffer announces all it ends with.
    EXPECT_EQ(fill_announced(*reader, block), block.capacity);
    EXPECT_EQ(block.first_line, next);
    EXPECT_GT(block.capacity, long_line.size());
    // Its long line and less than a block after it.
    EXPECT_GE(block.size, long_line.size());
    EXPECT_LT(block.size, long_line.size() + kBlock);
    if (grown) {
      EXPECT_EQ(block.data.get(), grown) << "a second buffer for a long line";
    }
    grown = block.data.get();
    next += static_cast<std::uint64_t>(std::count(block.data.get(), block.data.get() + block.size, '\n'));
    EXPECT_EQ(reader->spare_bytes(), 0u);
    reader->give_back(block);
    EXPECT_EQ(block.data, nullptr);
    EXPECT_EQ(block.capacity, 0u);
    EXPECT_GT(reader->spare_bytes(), long_line.size());
  }

  LineBlock normal;
  EXPECT_EQ(fill_announced(*reader, normal), kBlock);
  EXPECT_EQ(normal.first_line, next);
  EXPECT_EQ(normal.capacity, kBlock);
  EXPECT_EQ(reader->spare_bytes(), 0u);
  // A block of the usual size is no spare.
  reader->give_back(normal);
  EXPECT_EQ(normal.capacity, kBlock);
  EXPECT_EQ(reader->spare_bytes(), 0u);
  // A block that keeps its buffer takes none.
  EXPECT_EQ(fill_announced(*reader, normal), 0u);
  EXPECT_EQ(normal.capacity, kBlock);
}

}  // namespace
}  // namespace korvane
