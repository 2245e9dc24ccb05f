#include "replay_converter/file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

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
  int fsync_calls = 0;
  int fsync_errno = 0;
  std::string opened_path;
  int open_flags = 0;
  bool unnamed_files = false;  // whether the file system gives files without a name
  int unnamed_attempts = 0;
};
FakeFile fake;

int fake_open(const char* path, int flags, mode_t) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    ++fake.unnamed_attempts;
    if (!fake.unnamed_files) {
      errno = EOPNOTSUPP;
      return -1;
    }
  }
  fake.opened_path = path;
  fake.open_flags = flags;
  return 42;
}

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

int fake_fsync(int) {
  ++fake.fsync_calls;
  if (fake.fsync_errno == 0) return 0;
  errno = fake.fsync_errno;
  return -1;
}

int fake_rename(const char*, const char*, unsigned) {
  errno = ENOSYS;
  return -1;
}

int fake_link(const char*, const char*, int) {
  errno = ENOSYS;
  return -1;
}

int fake_unlink(const char*) { return 0; }

int fake_fstat(int, struct stat*) {
  errno = ENOSYS;
  return -1;
}

int fake_lstat(const char*, struct stat*) {
  errno = ENOSYS;
  return -1;
}

constexpr FileSystemCalls kFakeCalls{fake_open, fake_write,  fake_close, fake_fsync, fake_rename,
                                     fake_link, fake_unlink, fake_fstat, fake_lstat};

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

// A temporary file is created under a new name only, and its data is synced
// before it is closed, so that a rename never shows a file a crash could
// still empty; a failed sync is a write failure. A file opened by name is
// not synced.
TEST_F(FileWriterFakeTest, TemporaryFileIsNewAndSyncedBeforeClose) {
  struct Case {
    const char* name;
    bool temporary;
    int fsync_errno;
    int expected_syncs;
    std::string expected_error;
  } cases[] = {
      {"temporary", true, 0, 1, ""},
      {"temporary, sync fails", true, EIO, 1, system_error_text(EIO)},
      {"by name", false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeFile{};
    fake.fsync_errno = c.fsync_errno;
    FileWriter writer(kFakeCalls);
    ASSERT_TRUE((c.temporary ? writer.create_temporary("/folder", ".doc-") : writer.open("/folder/doc")).ok());
    writer.append("data", 4);
    Status finished = writer.finish();
    EXPECT_EQ(finished.ok() ? "" : finished.error(), c.expected_error);
    EXPECT_EQ(fake.fsync_calls, c.expected_syncs);
    EXPECT_EQ(writer.path(), fake.opened_path);
    // An unnamed file is tried first; this file system has none.
    EXPECT_EQ(fake.unnamed_attempts, c.temporary ? 1 : 0);
    if (c.temporary) {
      EXPECT_NE(fake.open_flags & O_EXCL, 0);
      const std::string name = writer.path().filename().string();
      ASSERT_EQ(name.size(), 5u + 16u + 4u) << name;
      EXPECT_TRUE(name.starts_with(".doc-") && name.ends_with(".tmp")) << name;
      EXPECT_EQ(name.substr(5, 16).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    }
  }
}

// The real calls, on a file system that gives no file without a name.
int open_without_unnamed_files(const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real_file_system_calls().open(path, flags, mode);
}
const FileSystemCalls kNoUnnamedFiles{open_without_unnamed_files,      real_file_system_calls().write,
                                      real_file_system_calls().close,  real_file_system_calls().fsync,
                                      real_file_system_calls().rename, real_file_system_calls().link,
                                      real_file_system_calls().unlink, real_file_system_calls().fstat,
                                      real_file_system_calls().lstat};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Where the file system gives files without a name, a temporary file has
// none until it is placed: a process killed while writing it leaves nothing.
// Placing never replaces (EEXIST), or replaces in one step when asked; a
// writer that ends without placing leaves the folder as it was.
TEST_F(FileWriterTest, UnnamedTemporaryFileShowsOnlyOncePlaced) {
  {
    FileWriter probe;
    ASSERT_TRUE(probe.create_temporary(dir_, ".doc-").ok());
    if (!probe.path().empty()) GTEST_SKIP() << "the test folder's file system has no unnamed files";
  }
  const fs::path doc = dir_ / "doc.json";
  auto data_of = [](const char* content) { return std::string(content) + pattern(3 * FileWriter::kBufferSize); };
  struct Step {
    const char* content;
    bool replacing;
    std::errc expected;
    const char* after;  // the content of doc.json afterwards
  } steps[] = {
      {"first", false, std::errc(), "first"},
      {"second", false, std::errc::file_exists, "first"},
      {"third", true, std::errc(), "third"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.content);
    {
      FileWriter writer;
      ASSERT_TRUE(writer.create_temporary(dir_, ".doc-").ok());
      EXPECT_TRUE(writer.path().empty());
      const std::string data = data_of(step.content);
      writer.append(data.data(), data.size());
      EXPECT_EQ(names_in(dir_).size(), fs::exists(doc) ? 1u : 0u);  // nothing new while written
      ASSERT_TRUE(writer.finish().ok());
      const std::error_code placed = step.replacing ? writer.place_replacing(doc) : writer.place_at_free_name(doc);
      EXPECT_EQ(placed.value(), static_cast<int>(step.expected)) << placed.message();
    }
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"doc.json"});
    EXPECT_EQ(read_file(doc), data_of(step.after));
  }
}

// A named temporary file that is not placed (a failed write, a name taken)
// is removed with its writer; a placed one keeps only its new name.
TEST_F(FileWriterTest, NamedTemporaryFileIsRemovedUnlessPlaced) {
  std::ofstream(dir_ / "taken.json") << "earlier";
  struct Case {
    const char* name;
    const char* place_at;  // null: not placed
    bool placed;
  } cases[] = {
      {"not placed", nullptr, false},
      {"name taken", "taken.json", false},
      {"placed", "free.json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      FileWriter writer(kNoUnnamedFiles);
      ASSERT_TRUE(writer.create_temporary(dir_, ".doc-").ok());
      ASSERT_FALSE(writer.path().empty());
      writer.append("new", 3);
      ASSERT_TRUE(writer.finish().ok());
      EXPECT_TRUE(fs::exists(writer.path()));
      if (c.place_at) {
        EXPECT_EQ(!writer.place_at_free_name(dir_ / c.place_at), c.placed);
      }
    }
    std::vector<std::string> expected{"taken.json"};
    if (c.placed) expected.insert(expected.begin(), c.place_at);
    EXPECT_EQ(names_in(dir_), expected);
    EXPECT_EQ(read_file(dir_ / "taken.json"), "earlier");
  }
  EXPECT_EQ(read_file(dir_ / "free.json"), "new");
}

// Two temporary files in one folder never share a name; a file of that name
// is never opened (O_EXCL), so nothing existing is touched.
TEST_F(FileWriterTest, TemporaryFilesGetNamesOfTheirOwn) {
  std::set<fs::path> names;
  for (int i = 0; i < 50; ++i) {
    FileWriter writer(kNoUnnamedFiles);
    ASSERT_TRUE(writer.create_temporary(dir_, ".doc-").ok());
    EXPECT_EQ(writer.path().parent_path(), dir_);
    names.insert(writer.path());
    ASSERT_TRUE(writer.finish().ok());
  }
  EXPECT_EQ(names.size(), 50u);
  for (const FileSystemCalls* calls : {&real_file_system_calls(), &kNoUnnamedFiles}) {
    Status missing = FileWriter(*calls).create_temporary(dir_ / "missing", ".doc-");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), system_error_text(ENOENT));
  }
}

// The real calls on a file system with neither unnamed files, nor a rename
// that refuses to replace, nor hard links. Another process can be made to act
// just before the writer first looks at the name it claimed (`before_check`)
// or inside the rename over the claim (`in_rename`), after which that rename
// fails with `rename_errno` when it is set.
struct ClaimScript {
  std::function<void()> before_check;
  std::function<void()> in_rename;
  int rename_errno = 0;
};
ClaimScript claim_script;

void run_once(std::function<void()>& hook) {
  if (!hook) return;
  const std::function<void()> run = std::move(hook);
  hook = nullptr;
  run();
}

int rename_without_no_replace(const char* from, const char* to, unsigned flags) {
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  run_once(claim_script.in_rename);
  if (claim_script.rename_errno != 0) {
    errno = claim_script.rename_errno;
    return -1;
  }
  return real_file_system_calls().rename(from, to, flags);
}

int link_unsupported(const char*, const char*, int) {
  errno = EPERM;
  return -1;
}

int lstat_after_script(const char* path, struct stat* out) {
  run_once(claim_script.before_check);
  return real_file_system_calls().lstat(path, out);
}

const FileSystemCalls kNoLinks{open_without_unnamed_files,      real_file_system_calls().write,
                               real_file_system_calls().close,  real_file_system_calls().fsync,
                               rename_without_no_replace,       link_unsupported,
                               real_file_system_calls().unlink, real_file_system_calls().fstat,
                               lstat_after_script};

// Without a rename that refuses to replace and without links, the name is
// claimed with an empty file, and the file is renamed over the claim only
// while the name still shows that claim; otherwise the name counts as taken.
// A failed rename removes the claim, but never a file somebody put in its
// place. A file not placed loses its temporary name with its writer.
TEST_F(FileWriterTest, WithoutLinksTheClaimIsRenamedOverOrRemovedOnlyWhileItIsOurs) {
  const fs::path doc = dir_ / "doc.json";
  const auto replace_claim = [this, doc] {
    std::ofstream(dir_ / "other") << "somebody's";
    fs::rename(dir_ / "other", doc);
  };
  const auto remove_claim = [doc] { fs::remove(doc); };
  const auto expect_claim = [doc] {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(doc)));
    EXPECT_EQ(fs::file_size(doc), 0u);
  };
  struct Case {
    const char* name;
    const char* before;  // doc.json's content before placing; null: no such file
    std::function<void()> before_check;
    std::function<void()> in_rename;
    int rename_errno;
    int expected;       // the error number of place_at_free_name, 0 for none
    const char* after;  // doc.json's content once the writer is gone; null: no such file
  } cases[] = {
      {"free name", nullptr, nullptr, expect_claim, 0, 0, "new"},
      {"name taken", "earlier", nullptr, nullptr, 0, EEXIST, "earlier"},
      {"claim replaced before the rename", nullptr, replace_claim, nullptr, 0, EEXIST, "somebody's"},
      {"claim removed before the rename", nullptr, remove_claim, nullptr, 0, EEXIST, nullptr},
      {"rename fails", nullptr, nullptr, expect_claim, EIO, EIO, nullptr},
      {"rename fails after the claim was replaced", nullptr, nullptr, replace_claim, EIO, EIO, "somebody's"},
      {"rename fails after the claim was removed", nullptr, nullptr, remove_claim, EIO, EIO, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) std::ofstream(doc) << c.before;
    claim_script = ClaimScript{c.before_check, c.in_rename, c.rename_errno};
    {
      FileWriter writer(kNoLinks);
      ASSERT_TRUE(writer.create_temporary(dir_, ".doc-").ok());
      writer.append("new", 3);
      ASSERT_TRUE(writer.finish().ok());
      EXPECT_EQ(writer.place_at_free_name(doc).value(), c.expected);
    }
    EXPECT_FALSE(claim_script.before_check || claim_script.in_rename) << "a step of the script did not run";
    claim_script = ClaimScript{};
    EXPECT_EQ(names_in(dir_), c.after ? std::vector<std::string>{"doc.json"} : std::vector<std::string>{});
    if (c.after) {
      EXPECT_EQ(read_file(doc), c.after);
    }
    fs::remove(doc);
  }
}

}  // namespace
}  // namespace korvane
