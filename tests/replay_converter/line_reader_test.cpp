/*
 * Checks how newline-delimited JSON files are read: which lines yield a value, how lines are
 * numbered and what text a failure carries. Most tests write bytes into a fresh ScratchDir, pass
 * the path to read_all, which gathers what for_each_json_line hands its callback, and compare the
 * lines or the error. Others pull values by hand with JsonLineReader's open and next, or inspect
 * the descriptor from open_regular_file_for_reading. Many messages are compared in full, so
 * rewording one in the reader means editing it here too.
 */
#include "replay_converter/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "replay_converter/scratch_dir.h"
#include "replay_converter/text.h"

namespace korvane {
namespace {

using korvane::testing::ScratchDir;

struct Line {
  std::uint64_t number;
  std::string json;  // the value, minified
  // Lets EXPECT_EQ compare whole vectors; the != in LargeStreamAcrossReads is also derived from
  // it.
  bool operator==(const Line&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Line for
// failures to print readable lines.
std::ostream& operator<<(std::ostream& out, const Line& line) { return out << line.number << ": " << line.json; }

Result<std::vector<Line>> read_all(const std::filesystem::path& path) {
  std::vector<Line> lines;
  Status status = for_each_json_line(path, [&](JsonValue value, std::uint64_t number) -> Status {
    // Turning the value into text here means that nothing kept depends on the value after the
    // callback returns.
    lines.push_back({number, simdjson::minify(value)});
    return {};
  });
  // Lines gathered before a failure are dropped, so a caller gets either all the lines or just the
  // error.
  if (!status.ok()) return std::move(status).take_error();
  return lines;
}

TEST(JsonLineReader, LinesAndTheirNumbers) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Line> lines;
  } cases[] = {
      {"lf", "{\"a\":1}\n{\"b\":2}\n", {{1, "{\"a\":1}"}, {2, "{\"b\":2}"}}},
      {"crlf", "{\"a\":1}\r\n{\"b\":2}\r\n", {{1, "{\"a\":1}"}, {2, "{\"b\":2}"}}},
      {"last line without newline", "{\"a\":1}\n[2]", {{1, "{\"a\":1}"}, {2, "[2]"}}},
      {"empty lines counted", "\n\r\n{}\n\n7\n", {{3, "{}"}, {5, "7"}}},
      {"arrays and bare values", "[1,2]\n5\n\"s\"\nnull\n", {{1, "[1,2]"}, {2, "5"}, {3, "\"s\""}, {4, "null"}}},
      {"blanks around a value", "  {\"a\" : 1}\t\n", {{1, "{\"a\":1}"}}},
      {"second carriage return is whitespace", "{}\r\r\n", {{1, "{}"}}},
      {"integer beyond 64 bits", "{\"n\":18446744073709551616}\n", {{1, "{\"n\":1.8446744073709552e+19}"}}},
      {"utf-8 text", "{\"name\":\"亚海悬城\"}\n", {{1, "{\"name\":\"亚海悬城\"}"}}},
      {"empty file", "", {}},
      {"only empty lines", "\n\n\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto lines = read_all(dir.write("events.ndjson", c.bytes));
    // Dereferencing lines needs a success, so this must be an ASSERT; it ends the whole test, not
    // just this case.
    ASSERT_TRUE(lines.ok()) << lines.error();
    EXPECT_EQ(*lines, c.lines);
  }
}

// Only a truly empty line is skipped; one holding blanks is a parse error. A carriage return
// belongs to the line end only before "\n", so a lone one at the end of the file is a line of
// blanks. Bytes that are not UTF-8 give the read failure message instead, and "\xc3\x28", which is
// neither UTF-8 nor JSON, shows that this check wins.
TEST(JsonLineReader, ErrorsNameTheLine) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected_prefix;  // "{path}" stands for the file's path
  } cases[] = {
      {"empty first line, bad second", "\nnot json\n", "{path}:2 不是有效的解析数据："},
      {"line of blanks", "{}\n   \n{}\n", "{path}:2 不是有效的解析数据："},
      {"tab only line with crlf", "\t\r\n", "{path}:1 不是有效的解析数据："},
      {"two values on a line", "{} {}\n", "{path}:1 不是有效的解析数据："},
      {"truncated object at end", "{}\n{\"a\":", "{path}:2 不是有效的解析数据："},
      {"lone carriage return as last line", "{}\n\r", "{path}:2 不是有效的解析数据："},
      {"invalid utf-8", "{}\n\n{\"a\":\"\xff\"}\n", "读取 {path} 第 3 行失败："},
      {"invalid utf-8 before a parse error", "\xc3\x28\n", "读取 {path} 第 1 行失败："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto path = dir.write("events.ndjson", c.bytes);
    auto lines = read_all(path);
    ASSERT_FALSE(lines.ok());
    std::string prefix = c.expected_prefix;
    // The path is known only once the scratch folder exists, hence the placeholder. It is 6 bytes
    // long and each expected prefix must contain it, since replace throws when find returns npos.
    prefix.replace(prefix.find("{path}"), 6, path_text(path));
    EXPECT_TRUE(lines.error().starts_with(prefix)) << lines.error();
    // Text must follow the prefix, but its wording is left open.
    EXPECT_GT(lines.error().size(), prefix.size()) << "the reason is missing";
  }
}

TEST(JsonLineReader, LinesBeforeAnErrorAreDelivered) {
  ScratchDir dir;
  std::vector<std::uint64_t> seen;
  Status status = for_each_json_line(dir.write("e.ndjson", "1\n2\n{\n3\n"), [&](JsonValue, std::uint64_t n) -> Status {
    seen.push_back(n);
    return {};
  });
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2}));
}

// Every export that cannot be read as a file is "unreadable" with the open
// failure's text; a FIFO must not block the open, a device is never read.
TEST(JsonLineReader, WhatIsNotARegularFileIsUnreadable) {
  ScratchDir dir;
  const auto fifo = dir.path() / "fifo.ndjson";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto link_to_zero = dir.path() / "zero.ndjson";
  std::filesystem::create_symlink("/dev/zero", link_to_zero);
  // The NUL row gives its length, 12 + 1 + 7 = 20 bytes, because a string built from the bare
  // literal would end at the NUL and name a plain "lines.ndjson".
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string reason;
  } cases[] = {
      {"missing", dir.path() / "absent.ndjson", "No such file or directory (os error 2)"},
      {"directory", dir.path(), "Is a directory (os error 21)"},
      {"FIFO without a writer", fifo, "not a regular file"},
      {"link to a device without end", link_to_zero, "not a regular file"},
      {"path holding NUL", std::filesystem::path(std::string("lines.ndjson\0.ndjson", 20)),
       "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = read_all(c.path);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "无法读取 " + path_text(c.path) + "：" + c.reason);
  }
}

TEST(OpenRegularFileForReading, GivesABlockingDescriptorOfARegularFile) {
  ScratchDir dir;
  const auto file = dir.write("data.ndjson", "{}\n");
  const auto link = dir.path() / "link.ndjson";
  // A link is judged by its target: this one leads to a regular file and must open, while the link
  // to /dev/zero above is refused.
  std::filesystem::create_symlink(file, link);
  for (const auto& path : {file, link}) {
    SCOPED_TRACE(path.string());
    Result<int> fd = open_regular_file_for_reading(path);
    ASSERT_TRUE(fd.ok()) << fd.error();
    const int flags = ::fcntl(*fd, F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    // The access mode is a field of several bits and O_RDONLY is 0 on Linux, so it has to be
    // masked and compared, not tested as a flag.
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    // Close-on-exec is a descriptor flag, read with F_GETFD, not one of the status flags from
    // F_GETFL.
    EXPECT_NE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0);
    char bytes[8];
    // All 3 bytes of "{}\n" arrive, so the descriptor stands at the start of the file. It is a
    // plain int that the test must close itself.
    EXPECT_EQ(::read(*fd, bytes, sizeof bytes), 3);
    ::close(*fd);
  }
}

// A line beyond the limit is that line's read failure, found before the
// reader holds much more than the limit; a line at the limit passes, with
// either line end or none.
TEST(JsonLineReader, LineLongerThanTheLimitIsAReadFailure) {
  constexpr std::size_t kLimit = 16;
  // The quotes count towards the limit: 14 letters and 2 quotes make 16 bytes, while beyond has 15
  // letters and so 17 bytes. The line end does not count, so at_limit passes even before "\r\n".
  const std::string at_limit = '"' + std::string(kLimit - 2, 'a') + '"';
  const std::string beyond = '"' + std::string(kLimit - 1, 'a') + '"';
  struct Case {
    const char* name;
    std::string content;
    std::uint64_t failing_line;  // 0: reads to the end
  } cases[] = {
      {"at the limit with \\n", "1\n" + at_limit + "\n2\n", 0},
      {"at the limit with \\r\\n", "1\r\n" + at_limit + "\r\n2\r\n", 0},
      {"at the limit at the end", "1\n" + at_limit, 0},
      {"one byte beyond with \\n", "1\n" + beyond + "\n2\n", 2},
      {"one byte beyond at the end", "1\n\n" + beyond, 3},
      {"without any line end", std::string(1000, ' '), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto path = dir.write("lines.ndjson", c.content);
    Result<JsonLineReader> reader = JsonLineReader::open(path, kLimit);
    ASSERT_TRUE(reader.ok()) << reader.error();
    // Starts as true to enter the loop, which then stops at the first error or at the false that
    // marks the end of the file.
    Result<bool> next = true;
    while (next.ok() && *next) next = reader->next();
    if (c.failing_line == 0) {
      EXPECT_TRUE(next.ok()) << next.error();
    } else {
      ASSERT_FALSE(next.ok());
      // The 16 in this text is kLimit written out, so the two must change together.
      EXPECT_EQ(next.error(), "读取 " + path_text(path) + " 第 " + std::to_string(c.failing_line) +
                                  " 行失败：line is longer than 16 bytes");
    }
  }
}

// The real limit over a sparse file of zero bytes without a line end: a clear
// error instead of the buffer growing until memory runs out.
TEST(JsonLineReader, EndlessLineStopsAtTheNamedLimit) {
  ScratchDir dir;
  const auto path = dir.path() / "endless.ndjson";
  {
    // resize_file needs an existing file, so an empty one is created and closed first.
    std::ofstream create(path);
  }
  // A quarter more than the limit: 268435456 + 67108864 = 335544320 bytes. The added part reads as
  // zeros and so holds no newline.
  std::filesystem::resize_file(path, kMaxLineBytes + kMaxLineBytes / 4);
  auto result = read_all(path);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "读取 " + path_text(path) + " 第 1 行失败：line is longer than 268435456 bytes");
}

TEST(JsonLineReader, PathShownAsLossyText) {
  ScratchDir dir;
  // The byte 0xFF never occurs in UTF-8, so the message must show U+FFFD, the bytes EF BF BD, in
  // its place.
  auto path = dir.write("bad\xff.ndjson", "oops\n");
  auto result = read_all(path);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("bad\xEF\xBF\xBD.ndjson:1 不是有效的解析数据："), std::string::npos) << result.error();
}

TEST(JsonLineReader, CallbackErrorEndsTheReading) {
  ScratchDir dir;
  int calls = 0;
  Status status = for_each_json_line(dir.write("e.ndjson", "1\n2\n3\n"), [&](JsonValue, std::uint64_t n) -> Status {
    ++calls;
    if (n == 2) return make_error("stop");
    return {};
  });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "stop");
  EXPECT_EQ(calls, 2);
}

// Many lines across several reads, lines split between reads, CRLF and empty
// lines mixed in, and one line longer than the initial read buffer.
TEST(JsonLineReader, LargeStreamAcrossReads) {
  std::string bytes;
  std::vector<Line> expected;
  std::uint64_t number = 0;
  for (int i = 0; i < 30000; ++i) {
    ++number;
    if (i % 7 == 3) {
      bytes += "\n";  // an empty line, counted
      continue;
    }
    std::string json = "{\"i\":" + std::to_string(i) + ",\"pad\":\"" + std::string(static_cast<std::size_t>(i % 97), 'x') + "\"}";
    bytes += json + (i % 2 ? "\r\n" : "\n");
    expected.push_back({number, json});
    // 15000 leaves 6 when divided by 7, so this iteration is not skipped above. The big line takes
    // a number of its own, which shifts the numbers of all later lines by one.
    if (i == 15000) {
      std::string big = "{\"big\":\"" + std::string(700000, 'y') + "\"}";
      bytes += big + "\n";
      expected.push_back({++number, big});
    }
  }
  bytes += "{\"last\":true}";
  expected.push_back({++number, "{\"last\":true}"});

  ScratchDir dir;
  auto lines = read_all(dir.write("movement.ndjson", bytes));
  ASSERT_TRUE(lines.ok()) << lines.error();
  ASSERT_EQ(lines->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Reports the first mismatch only, and just the numbers, because one text is over 700000 bytes
    // long and a single shift would make every later line differ.
    if ((*lines)[i] != expected[i]) {
      ADD_FAILURE() << "line " << i << ": got " << (*lines)[i].number << ", expected " << expected[i].number;
      break;
    }
  }
}

TEST(JsonLineReader, PullInterface) {
  ScratchDir dir;
  auto reader = JsonLineReader::open(dir.write("e.ndjson", "\n{\"type\":\"x\"}\n"));
  ASSERT_TRUE(reader.ok());
  auto first = reader->next();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(*first);
  EXPECT_EQ(reader->line_number(), 2u);
  EXPECT_EQ(member_text(reader->value(), "type"), "x");
  auto end = reader->next();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(*end);
}

}  // namespace
}  // namespace korvane
