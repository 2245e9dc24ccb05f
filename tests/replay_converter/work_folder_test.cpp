#include "replay_converter/work_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "replay_converter/scratch_dir.h"
#include "replay_converter/text.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using korvane::testing::ScratchDir;

TEST(WorkFolderName, HasTheTemplatesForm) {
  struct Case {
    const char* name;
    bool matches;
  } cases[] = {
      {"replay-convert-1234-1700000000000", true},
      {"replay-convert-0-0", true},
      {"replay-convert-1234", false},
      {"replay-convert-1234-", false},
      {"replay-convert--17", false},
      {"replay-convert-12a-17", false},
      {"replay-convert-12-17-3", false},
      {"replay-convert-12-17.tmp", false},
      {"Replay-convert-12-17", false},
      {"xreplay-convert-12-17", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_work_folder_name(c.name), c.matches);
  }
}

// Holds an exclusive lock on a folder, as a sweep removing it does.
class HeldFolder {
 public:
  explicit HeldFolder(const fs::path& path) {
    fs::create_directories(path);
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldFolder() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// A name whose folder another holder has locked is passed over for the next
// one; a free existing folder is used as it is; the folder goes with its
// owner, and the held one stays.
TEST(WorkFolder, PassesOverHeldNamesAndRemovesOnlyItsOwn) {
  ScratchDir dir;
  const fs::path parent = dir.path() / "cache" / "app";
  HeldFolder held(parent / "replay-convert-7-100");
  fs::create_directories(parent / "replay-convert-7-101");
  std::ofstream(parent / "replay-convert-7-101" / "earlier") << "x";
  std::uint64_t millis = 100;
  {
    Result<WorkFolder> folder = WorkFolder::create(parent, 7, [&] { return millis++; });
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(folder->path(), parent / "replay-convert-7-101");
    EXPECT_TRUE(fs::exists(folder->path() / "earlier"));
    // Locked: another sweep cannot take it.
    remove_abandoned_work_folders(parent);
    EXPECT_TRUE(fs::is_directory(folder->path()));
  }
  EXPECT_FALSE(fs::exists(parent / "replay-convert-7-101"));
  EXPECT_TRUE(fs::is_directory(parent / "replay-convert-7-100"));
}

TEST(WorkFolder, EveryNameHeldIsAnError) {
  ScratchDir dir;
  std::vector<std::unique_ptr<HeldFolder>> held;
  for (int i = 0; i < kWorkFolderAttempts; ++i) {
    held.push_back(std::make_unique<HeldFolder>(dir.path() / ("replay-convert-7-" + std::to_string(i))));
  }
  std::uint64_t millis = 0;
  Result<WorkFolder> folder = WorkFolder::create(dir.path(), 7, [&] { return millis++; });
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), system_error_text(EWOULDBLOCK));
  EXPECT_EQ(millis, static_cast<std::uint64_t>(kWorkFolderAttempts));
}

}  // namespace
}  // namespace korvane
