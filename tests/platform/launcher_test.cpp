/*
 * Runs run_browser_launcher on real programs and small shell scripts to check what it reports and
 * what the child receives. The fixture gives each test a temporary directory, where scripts are
 * written and where they leave their findings in files. The tests read those files after the
 * launcher has returned, so they depend on it waiting for the child to end.
 */
#include "platform/launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvane {
namespace {

namespace fs = std::filesystem;

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, which is why the pattern is a modifiable string and
    // becomes the directory's path afterwards.
    std::string pattern = (fs::temp_directory_path() / "korvane-launcher-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string script(const std::string& name, const std::string& body, bool executable = true) {
    fs::path path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return path.string();
  }

  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

TEST_F(LauncherTest, TellsNotStartedFromExitedWithAnotherCode) {
  struct Case {
    const char* name;
    std::string program;
    int start_error;  // errno, 0 when it started
    // Stays false when the program never started, so start_error has to be looked at first to tell
    // the two failures apart.
    bool exited_zero;
  } cases[] = {
      {"exit code 0", "/bin/true", 0, true},
      {"found in PATH", "true", 0, true},
      {"exit code 1", "/bin/false", 0, false},
      {"exit code 7", script("seven", "exit 7\n"), 0, false},
      {"ended by a signal", script("killed", "kill -KILL $$\n"), 0, false},
      {"missing program", (dir_ / "no-such-program").string(), ENOENT, false},
      {"missing from PATH", "korvane-no-such-program", ENOENT, false},
      {"not executable", script("plain", "exit 0\n", false), EACCES, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherRun run = run_browser_launcher("https://site.example/", c.program);
    EXPECT_EQ(run.start_error.value(), c.start_error) << run.start_error.message();
    EXPECT_EQ(run.exited_zero, c.exited_zero);
  }
}

TEST_F(LauncherTest, PassesTheAddressAsItsOneArgumentWithoutAShell) {
  const std::string out = (dir_ / "arguments").string();
  // The script records its argument count and first argument, so one intact address gives "1|"
  // followed by the address.
  std::string program = script("record", "printf '%s|%s' \"$#\" \"$1\" > '" + out + "'\n");
  // Characters a shell would split or expand reach the program untouched.
  const std::string address = "https://site.example/tactics/replay?a=1&b=$HOME;x `y` 'z'#top";
  LauncherRun run = run_browser_launcher(address, program);
  ASSERT_FALSE(run.start_error);
  EXPECT_TRUE(run.exited_zero);
  EXPECT_EQ(read("arguments"), "1|" + address);
}

TEST_F(LauncherTest, ChildHoldsNoDescriptorOfOurs) {
  // An inheritable descriptor at a number the shell leaves alone.
  constexpr int kProbe = 200;
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  // dup2 leaves close-on-exec off on the new descriptor, so 200 would reach the child unless the
  // launcher keeps it out.
  ASSERT_EQ(::dup2(opened, kProbe), kProbe);
  ::close(opened);
  const std::string out = (dir_ / "descriptor").string();
  std::string program =
      script("probe", "if [ -e /proc/$$/fd/" + std::to_string(kProbe) + " ]; then echo open; else echo closed; fi > '" +
                          out + "'\n");
  LauncherRun run = run_browser_launcher("x", program);
  ::close(kProbe);
  ASSERT_FALSE(run.start_error);
  EXPECT_EQ(read("descriptor"), "closed\n");
}

}  // namespace
}  // namespace korvane
