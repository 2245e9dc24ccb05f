#include "replay_converter/file_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "replay_converter/text.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
  return data;
}

class FileWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string dir_template = testing::TempDir() + "file_writer_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
    dir_ = dir_template;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(FileWriterTest, WritesEveryByteWhateverTheChunkSize) {
  const std::string data = pattern(3 * FileWriter::kBufferSize + 123);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, FileWriter::kBufferSize - 1,
                            FileWriter::kBufferSize, FileWriter::kBufferSize + 1, data.size()}) {
    SCOPED_TRACE(chunk);
    fs::path path = dir_ / "out.json";
    FileWriter writer;
    ASSERT_TRUE(writer.open(path).ok());
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      writer.append(data.data() + at, std::min(chunk, data.size() - at));
    }
    Status finished = writer.finish();
    ASSERT_TRUE(finished.ok()) << finished.error();
    EXPECT_EQ(read_file(path), data);
  }
}

TEST_F(FileWriterTest, EmptiesAnExistingFile) {
  fs::path path = dir_ / "out.json";
  std::ofstream(path) << "an older and longer content";
  FileWriter writer;
  ASSERT_TRUE(writer.open(path).ok());
  writer.append("new", 3);
  ASSERT_TRUE(writer.finish().ok());
  EXPECT_EQ(read_file(path), "new");
}

TEST_F(FileWriterTest, OpenFailureGivesTheSystemText) {
  fs::create_directory(dir_ / "folder");
  struct Case {
    fs::path path;
    int error_number;
  } cases[] = {
      {dir_ / "missing" / "out.json", ENOENT},
      {dir_ / "folder", EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FileWriter writer;
    Status opened = writer.open(c.path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), system_error_text(c.error_number));
  }
}

TEST_F(FileWriterTest, DestructorWritesOutWhatIsBuffered) {
  fs::path path = dir_ / "out.json";
  {
    FileWriter writer;
    ASSERT_TRUE(writer.open(path).ok());
    writer.append("kept", 4);
  }
  EXPECT_EQ(read_file(path), "kept");
}

// A real full device: a write that does not fill the buffer only fails at
// the final flush, which must still be reported.
TEST(FileWriterFullDisk, ReportsNoSpaceOnWriteOrFinalFlush) {
  struct Case {
    std::size_t size;
    bool fails_before_finish;
  } cases[] = {
      {100, false},
      {FileWriter::kBufferSize, false},  // a full buffer is written out by the next append
      {FileWriter::kBufferSize + 1, true},
      {5 * FileWriter::kBufferSize, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    FileWriter writer;
    ASSERT_TRUE(writer.open("/dev/full").ok());
    const std::string data = pattern(c.size);
    writer.append(data.data(), data.size());
    EXPECT_EQ(writer.failed(), c.fails_before_finish);
    Status finished = writer.finish();
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error(), system_error_text(ENOSPC));
  }
}

// A scripted file for the failures a real file system will not produce on demand.
struct FakeFile {
  std::string content;
  int write_calls = 0;
  bool interrupt_odd_calls = false;  // calls 1, 3, 5... fail with EINTR
  std::size_t max_accepted = std::numeric_limits<std::size_t>::max();
  int close_errno = 0;
};
FakeFile fake;

int fake_open(const char*, int, mode_t) { return 42; }

ssize_t fake_write(int, const void* data, std::size_t size) {
  ++fake.write_calls;
  if (fake.interrupt_odd_calls && fake.write_calls % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  std::size_t accepted = std::min(size, fake.max_accepted);
  fake.content.append(static_cast<const char*>(data), accepted);
  return static_cast<ssize_t>(accepted);
}

int fake_close(int) {
  if (fake.close_errno == 0) return 0;
  errno = fake.close_errno;
  return -1;
}

constexpr FileSystemCalls kFakeCalls{fake_open, fake_write, fake_close};

class FileWriterFakeTest : public testing::Test {
 protected:
  void SetUp() override { fake = FakeFile{}; }

  Status write_through_fake(const std::string& data) {
    FileWriter writer(kFakeCalls);
    Status opened = writer.open("fake");
    if (!opened.ok()) return opened;
    writer.append(data.data(), data.size());
    return writer.finish();
  }
};

TEST_F(FileWriterFakeTest, RetriesInterruptedWritesAndContinuesShortOnes) {
  struct Case {
    const char* name;
    bool interrupt;
    std::size_t max_accepted;
  } cases[] = {
      {"interrupted", true, std::numeric_limits<std::size_t>::max()},
      {"short", false, 1000},
      {"both", true, 3},
  };
  const std::string data = pattern(2 * FileWriter::kBufferSize + 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeFile{};
    fake.interrupt_odd_calls = c.interrupt;
    fake.max_accepted = c.max_accepted;
    Status finished = write_through_fake(data);
    ASSERT_TRUE(finished.ok()) << finished.error();
    EXPECT_EQ(fake.content, data);
  }
}

TEST_F(FileWriterFakeTest, ZeroByteWriteIsAnErrorNotALoop) {
  fake.max_accepted = 0;
  Status finished = write_through_fake("data");
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error(), system_error_text(EIO));
}

TEST_F(FileWriterFakeTest, CloseFailureIsReportedButInterruptedCloseIsNot) {
  struct Case {
    int close_errno;
    bool ok;
  } cases[] = {
      {EIO, false},
      {ENOSPC, false},
      {EINTR, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.close_errno);
    fake = FakeFile{};
    fake.close_errno = c.close_errno;
    Status finished = write_through_fake("data");
    EXPECT_EQ(finished.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(finished.error(), system_error_text(c.close_errno));
    }
    EXPECT_EQ(fake.content, "data");
  }
}

TEST_F(FileWriterFakeTest, KeepsTheFirstErrorAndDropsLaterData) {
  fake.max_accepted = 0;  // the first write fails with EIO
  FileWriter writer(kFakeCalls);
  ASSERT_TRUE(writer.open("fake").ok());
  const std::string data = pattern(FileWriter::kBufferSize + 1);
  writer.append(data.data(), data.size());
  ASSERT_TRUE(writer.failed());
  fake.max_accepted = std::numeric_limits<std::size_t>::max();
  fake.close_errno = ENOSPC;
  writer.append(data.data(), data.size());
  Status finished = writer.finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error(), system_error_text(EIO));
  EXPECT_EQ(fake.write_calls, 1);
  EXPECT_EQ(fake.content, "");
}

}  // namespace
}  // namespace korvane
