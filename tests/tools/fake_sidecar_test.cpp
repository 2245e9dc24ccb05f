// The fake sidecar stands in for the real parser in the other tests, so its
// own rules are checked here: the command line it accepts and where its
// settings come from.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/test_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::fake_sidecar_path;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

class FakeSidecarTest : public ::testing::Test {
 protected:
  // Google Test builds a new fixture for each test, so the settings are unset before the body
  // runs. A ScopedEnv in the body ends first, and only then do the shell's own values return.
  testing::ClearedFakeSidecarSettings cleared_;
};

TEST_F(FakeSidecarTest, RejectsAnyOtherCommandLine) {
  struct Case {
    const char* label;
    ProcessArguments arguments;
  } cases[] = {
      {"nothing", {}},
      {"wrong verb", {"import", "r.vrf", "--output", "out", "--profile", "viewer"}},
      {"wrong flag", {"export", "r.vrf", "-o", "out", "--profile", "viewer"}},
      {"wrong profile", {"export", "r.vrf", "--output", "out", "--profile", "full"}},
      {"extra argument", {"export", "r.vrf", "--output", "out", "--profile", "viewer", "x"}},
  };
  // With an accepted command line this setting makes the exit code 0, so the 64 expected below
  // cannot come from a setting.
  ScopedEnv exit("FAKE_SIDECAR_EXIT", "0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code error;
    CapturedRun run = run_captured(fake_sidecar_path(), c.arguments, error);
    // A refusal is still a run that worked: exit code 64 leaves `error` clear.
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(run.exit_code, 64);
    EXPECT_NE(run.standard_error.find("usage:"), std::string::npos);
  }
}

TEST_F(FakeSidecarTest, ReadsSettingsBesideItselfButTheEnvironmentWins) {
  TempDir install;
  const fs::path sidecar = install.path() / "CliReader";
  // The settings file is found by the program's own folder, so a copy in a fresh folder keeps it
  // away from the shared build folder.
  fs::copy_file(fake_sidecar_path(), sidecar);
  write_file(install.path() / "fake-sidecar.conf",
             "# demo settings\n\nFAKE_SIDECAR_STDOUT=from the file\nFAKE_SIDECAR_EXIT=4\n");
  const ProcessArguments arguments = {"export", "r.vrf", "--output", "out", "--profile", "viewer"};

  std::error_code error;
  CapturedRun from_file = run_captured(sidecar, arguments, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(from_file.standard_output, "from the file");
  EXPECT_EQ(from_file.exit_code, 4);

  // Set only after the first run, which needs the variable unset to see the file's 4.
  ScopedEnv exit("FAKE_SIDECAR_EXIT", "0");
  CapturedRun overridden = run_captured(sidecar, arguments, error);
  ASSERT_FALSE(error) << error.message();
  // The environment wins setting by setting: the exit code goes from 4 to 0, while the text still
  // comes from the file.
  EXPECT_EQ(overridden.standard_output, "from the file");
  EXPECT_EQ(overridden.exit_code, 0);
}

}  // namespace
}  // namespace korvane
