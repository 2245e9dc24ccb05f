#include "replay_converter/work_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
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

// Holds a lock on a folder: an exclusive one as a sweep removing it does, a
// shared one as a conversion using it does.
class HeldFolder {
 public:
  explicit HeldFolder(const fs::path& path, int operation = LOCK_EX) {
    fs::create_directories(path);
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, operation | LOCK_NB), 0);
  }
  ~HeldFolder() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// What is found under a name before a creation: a folder that a sweep holds,
// one that another conversion holds while it uses it (of another pid
// namespace, with the same id and millisecond), or one that nobody holds.
enum class Holder { kSweep, kConversion, kNobody };

struct ExistingFolder {
  ExistingFolder(const fs::path& path, Holder holder) {
    if (holder == Holder::kNobody) {
      fs::create_directories(path);
    } else {
      held = std::make_unique<HeldFolder>(path, holder == Holder::kSweep ? LOCK_EX : LOCK_SH);
    }
    std::ofstream(path / "earlier") << "x";
  }
  std::unique_ptr<HeldFolder> held;
};

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder that is there already under the name tried is never handed out,
// whoever holds it: the next name is made afresh, and when the new folder
// goes with its owner the other one stays with its file.
TEST(WorkFolder, TakesOnlyAFolderItMade) {
  struct Case {
    const char* label;
    Holder holder;
  } cases[] = {
      {"held by a sweep", Holder::kSweep},
      {"held by another conversion", Holder::kConversion},
      {"held by nobody", Holder::kNobody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const fs::path parent = dir.path() / "cache" / "app";
    ExistingFolder existing(parent / "replay-convert-7-100", c.holder);
    std::uint64_t millis = 100;
    {
      Result<WorkFolder> folder = WorkFolder::create(parent, 7, [&] { return millis++; });
      ASSERT_TRUE(folder.ok()) << folder.error();
      EXPECT_EQ(folder->path(), parent / "replay-convert-7-101");
      EXPECT_TRUE(entries_of(folder->path()).empty());
    }
    EXPECT_EQ(millis, 102u);
    EXPECT_EQ(entries_of(parent), std::vector<std::string>{"replay-convert-7-100"});
    EXPECT_EQ(entries_of(parent / "replay-convert-7-100"), std::vector<std::string>{"earlier"});
  }
}

// The folder given out holds its lock, so a sweep leaves it; it goes with
// its owner, and a held one beside it stays.
TEST(WorkFolder, OutlivesASweepAndRemovesOnlyItsOwn) {
  ScratchDir dir;
  const fs::path parent = dir.path() / "cache";
  HeldFolder held(parent / "replay-convert-7-100");
  std::uint64_t millis = 100;
  {
    Result<WorkFolder> folder = WorkFolder::create(parent, 7, [&] { return millis++; });
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(folder->path(), parent / "replay-convert-7-101");
    remove_abandoned_work_folders(parent);
    EXPECT_TRUE(fs::is_directory(folder->path()));
  }
  EXPECT_FALSE(fs::exists(parent / "replay-convert-7-101"));
  EXPECT_TRUE(fs::is_directory(parent / "replay-convert-7-100"));
}

// Every name tried is there already: an error, and the parent as it was.
TEST(WorkFolder, EveryNameTakenIsAnError) {
  ScratchDir dir;
  std::vector<std::unique_ptr<ExistingFolder>> existing;
  std::vector<std::string> names;
  const Holder holders[] = {Holder::kSweep, Holder::kConversion, Holder::kNobody};
  for (int i = 0; i < kWorkFolderAttempts; ++i) {
    names.push_back("replay-convert-7-" + std::to_string(i));
    existing.push_back(std::make_unique<ExistingFolder>(dir.path() / names.back(), holders[i % 3]));
  }
  std::sort(names.begin(), names.end());
  std::uint64_t millis = 0;
  Result<WorkFolder> folder = WorkFolder::create(dir.path(), 7, [&] { return millis++; });
  ASSERT_FALSE(folder.ok()) << "given out: " << folder->path();
  EXPECT_EQ(folder.error(), system_error_text(EEXIST));
  EXPECT_EQ(millis, static_cast<std::uint64_t>(kWorkFolderAttempts));
  EXPECT_EQ(entries_of(dir.path()), names);
  for (const std::string& name : names) {
    EXPECT_EQ(entries_of(dir.path() / name), std::vector<std::string>{"earlier"}) << name;
  }
}

// Whether a sweep (or anything else) could lock the folder exclusively now:
// false while a conversion holds it.
bool lock_is_free(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << folder;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// What happens to WorkFolder::create's calls in one case: another
// conversion's sweep of the parent runs before the first open or the first
// lock of a new folder, and every open or lock may fail with an error of its
// own.
struct Interference {
  fs::path parent;
  bool sweep_before_open = false;
  bool sweep_before_lock = false;
  int open_error = 0;  // 0: the real open
  int lock_error = 0;  // 0: the real lock
  int opens = 0;
  int locks = 0;
};
Interference* interference = nullptr;

int interfering_open(const char* path, int flags) {
  if (interference->opens++ == 0 && interference->sweep_before_open) remove_abandoned_work_folders(interference->parent);
  if (interference->open_error != 0) {
    errno = interference->open_error;
    return -1;
  }
  return ::open(path, flags);
}

int interfering_flock(int fd, int operation) {
  if (interference->locks++ == 0 && interference->sweep_before_lock) remove_abandoned_work_folders(interference->parent);
  if (interference->lock_error != 0) {
    errno = interference->lock_error;
    return -1;
  }
  return ::flock(fd, operation);
}

constexpr WorkFolderCalls kInterferingCalls{interfering_open, interfering_flock};

// A sweep that removes the new folder before it is open or before it is
// locked costs the name, not the conversion: the next name is taken, and the
// folder given out holds its lock. An open or a lock that fails for any other
// reason than that fails the creation; no folder is given out unlocked, the
// one made for it is removed, and one that was there before under the first
// name stays as it was.
TEST(WorkFolder, IsGivenOutOnlyLockedUnderItsName) {
  enum Sweep { kNoSweep, kBeforeOpen, kBeforeLock };
  struct Case {
    const char* label;
    Sweep sweep;
    int open_error;                 // 0: the real open
    int lock_error;                 // 0: the real lock
    bool existing;                  // the first name is a free folder with a file in it
    std::string error;              // empty: created
    std::string name;               // of the folder given out
    std::vector<std::string> left;  // in the parent afterwards, the folder given out included
  } cases[] = {
      {"a sweep between the mkdir and the open", kBeforeOpen, 0, 0, false, "", "replay-convert-7-101",
       {"replay-convert-7-101"}},
      {"a sweep between the open and the lock", kBeforeLock, 0, 0, false, "", "replay-convert-7-101",
       {"replay-convert-7-101"}},
      {"an existing folder passed over", kNoSweep, 0, 0, true, "", "replay-convert-7-101",
       {"replay-convert-7-100", "replay-convert-7-101"}},
      {"no lock for a new folder", kNoSweep, 0, ENOLCK, false, system_error_text(ENOLCK), "", {}},
      {"no lock after an existing folder", kNoSweep, 0, ENOLCK, true, system_error_text(ENOLCK), "",
       {"replay-convert-7-100"}},
      {"a lock refused otherwise", kNoSweep, 0, EINVAL, false, system_error_text(EINVAL), "", {}},
      {"a new folder not readable", kNoSweep, EACCES, 0, false, system_error_text(EACCES), "", {}},
      {"no descriptor left for a new folder", kNoSweep, EMFILE, 0, false, system_error_text(EMFILE), "", {}},
      {"a new folder not readable after an existing folder", kNoSweep, EACCES, 0, true,
       system_error_text(EACCES), "", {"replay-convert-7-100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const fs::path parent = dir.path() / "cache";
    if (c.existing) {
      fs::create_directories(parent / "replay-convert-7-100");
      std::ofstream(parent / "replay-convert-7-100" / "earlier") << "x";
    }
    Interference calls{.parent = parent,
                       .sweep_before_open = c.sweep == kBeforeOpen,
                       .sweep_before_lock = c.sweep == kBeforeLock,
                       .open_error = c.open_error,
                       .lock_error = c.lock_error};
    interference = &calls;
    std::uint64_t millis = 100;
    Result<WorkFolder> folder = WorkFolder::create(parent, 7, [&] { return millis++; }, kInterferingCalls);
    interference = nullptr;
    EXPECT_GE(calls.opens, 1);
    if (c.error.empty()) {
      EXPECT_TRUE(folder.ok()) << folder.error();
      if (folder.ok()) {
        EXPECT_EQ(folder->path(), parent / c.name);
        EXPECT_FALSE(lock_is_free(folder->path())) << "given out unlocked";
      }
    } else {
      EXPECT_FALSE(folder.ok()) << "given out: " << folder->path();
      if (!folder.ok()) {
        EXPECT_EQ(folder.error(), c.error);
      }
      EXPECT_EQ(millis, c.existing ? 102u : 101u) << "a name after the failed one was tried";
    }
    EXPECT_EQ(entries_of(parent), c.left);
    if (c.existing) {
      EXPECT_EQ(entries_of(parent / "replay-convert-7-100"), std::vector<std::string>{"earlier"});
    }
  }
}

// Stops and joins a thread however the test ends.
class RunningThread {
 public:
  template <class Body>
  explicit RunningThread(Body body) : thread_([this, body] { body(stop_); }) {}
  ~RunningThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Creations at full pace beside two threads that sweep without pause: every
// creation succeeds, and each folder stays with its holder while it is used.
TEST(WorkFolder, SweepsWithoutPauseTakeNoFolder) {
  constexpr int kCreations = 5'000;
  ScratchDir dir;
  const fs::path parent = dir.path() / "cache";
  fs::create_directories(parent);
  std::atomic<std::uint64_t> sweeps{0};
  auto sweep = [&](const std::atomic<bool>& stop) {
    while (!stop) {
      remove_abandoned_work_folders(parent);
      sweeps.fetch_add(1);
      sweeps.notify_all();
    }
  };
  RunningThread first_sweeper(sweep);
  RunningThread second_sweeper(sweep);
  sweeps.wait(0);  // a sweeper is running

  int failures = 0;
  int lost = 0;
  std::string first_failure;
  std::uint64_t millis = 0;
  for (int i = 0; i < kCreations; ++i) {
    Result<WorkFolder> folder = WorkFolder::create(parent, 7, [&] { return millis++; });
    if (!folder.ok()) {
      if (failures++ == 0) first_failure = folder.error();
      continue;
    }
    // Used: a file written into it is still there.
    const fs::path file = folder->path() / "manifest.json";
    std::ofstream(file) << "{}";
    if (!fs::exists(file)) ++lost;
  }
  EXPECT_EQ(failures, 0) << "first: " << first_failure;
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace korvane
