#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include "support/test_env.h"

namespace korvane {
namespace {

using testing::fake_sidecar_path;
using testing::read_lines;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

namespace fs = std::filesystem;

// The command line the fake sidecar accepts, with free texts in the two
// places that carry a path.
ProcessArguments sidecar_arguments(const fs::path& replay = "r.vrf", const fs::path& output = "out") {
  return {"export", replay, "--output", output, "--profile", "viewer"};
}

// Clears every setting of the fake sidecar a developer's shell might hold.
class ProcessTest : public ::testing::Test {
 protected:
  testing::ClearedFakeSidecarSettings cleared_;
};

TEST_F(ProcessTest, CapturesBothStreamsApartAndTheExitCode) {
  struct Case {
    const char* out;
    const char* err;
    const char* exit;
    int expected_exit;
  } cases[] = {
      {"to stdout", "to stderr", "0", 0},
      {"", "line one\nline two\n", "3", 3},
      {"bytes \xFF\xFE kept", "", "255", 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit);
    ScopedEnv out("FAKE_SIDECAR_STDOUT", c.out);
    ScopedEnv err("FAKE_SIDECAR_STDERR", c.err);
    ScopedEnv exit("FAKE_SIDECAR_EXIT", c.exit);
    std::error_code error;
    CapturedRun run = run_captured(fake_sidecar_path(), sidecar_arguments(), error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(run.exit_code, c.expected_exit);
    EXPECT_EQ(run.standard_output, c.out);
    EXPECT_EQ(run.standard_error, c.err);
  }
}

TEST_F(ProcessTest, ArgumentsArriveUnchangedAndTheDirectoryIsInherited) {
  TempDir dir;
  const fs::path log = dir.path() / "args.log";
  ScopedEnv log_env("FAKE_SIDECAR_ARGS_LOG", log.c_str());
  // Texts a shell would split, expand or choke on, and bytes that are not UTF-8.
  const std::string replay = "my replay; $HOME 'q' \"d\" *.vrf";
  const std::string output = "out \xFF dir";
  std::error_code error;
  CapturedRun run = run_captured(fake_sidecar_path(), sidecar_arguments(replay, output), error);
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(run.exit_code, 0) << run.standard_error;
  std::vector<std::string> expected = {fake_sidecar_path().string(), "export", replay, "--output",
                                       output, "--profile", "viewer", fs::current_path().string()};
  EXPECT_EQ(read_lines(log), expected);
}

TEST_F(ProcessTest, InheritsTheEnvironmentAndReadsNullInput) {
  ScopedEnv marker("KORVANE_PROCESS_TEST_MARKER", "present");
  std::error_code error;
  CapturedRun env = run_captured("/usr/bin/env", {}, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_NE(("\n" + env.standard_output).find("\nKORVANE_PROCESS_TEST_MARKER=present\n"), std::string::npos);

  CapturedRun input = run_captured("/bin/readlink", {"/proc/self/fd/0"}, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(input.standard_output, "/dev/null\n");
}

TEST_F(ProcessTest, DrainsMegabytesOnBothStreams) {
  constexpr std::size_t kNoise = 6 * 1024 * 1024;
  ScopedEnv noise("FAKE_SIDECAR_NOISE_BYTES", std::to_string(kNoise).c_str());
  ScopedEnv err("FAKE_SIDECAR_STDERR", "end\n");
  std::error_code error;
  CapturedRun run = run_captured(fake_sidecar_path(), sidecar_arguments(), error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.standard_output.size(), kNoise);
  EXPECT_EQ(run.standard_error.size(), kNoise + 4);
  EXPECT_EQ(run.standard_error.substr(run.standard_error.size() - 4), "end\n");
}

TEST_F(ProcessTest, ProgramsThatCannotStartAreStartFailures) {
  TempDir dir;
  const fs::path plain = dir.path() / "plain-file";
  write_file(plain, "#!/bin/sh\nexit 0\n");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path garbage = dir.path() / "not-a-program";
  write_file(garbage, "no interpreter line, no machine code\n");
  fs::permissions(garbage, fs::perms::owner_all);

  struct Case {
    const char* label;
    fs::path program;
    int expected_errno;
  } cases[] = {
      {"missing file", dir.path() / "missing", ENOENT},
      {"not executable", plain, EACCES},
      {"a directory", dir.path(), EACCES},
      {"executable but no program", garbage, ENOEXEC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code error;
    (void)run_captured(c.program, sidecar_arguments(), error);
    EXPECT_EQ(error, std::error_code(c.expected_errno, std::system_category())) << error.message();
    (void)run_and_wait(c.program, sidecar_arguments(), error);
    EXPECT_EQ(error, std::error_code(c.expected_errno, std::system_category())) << error.message();
  }
}

TEST_F(ProcessTest, ChildEndedBySignalIsAFailureNamingTheSignal) {
  ScopedEnv signal("FAKE_SIDECAR_SIGNAL", std::to_string(SIGKILL).c_str());
  std::error_code error;
  (void)run_captured(fake_sidecar_path(), sidecar_arguments(), error);
  EXPECT_EQ(error, std::error_code(SIGKILL, child_signal_category()));
  EXPECT_EQ(error.message(), "the process was ended by signal 9 (Killed)");

  (void)run_and_wait(fake_sidecar_path(), sidecar_arguments(), error);
  EXPECT_EQ(error, std::error_code(SIGKILL, child_signal_category()));
}

// A parser ended by a signal did run: what it wrote before is kept, so that
// its last words can be shown.
TEST_F(ProcessTest, ChildEndedBySignalKeepsWhatItWrote) {
  ScopedEnv err("FAKE_SIDECAR_STDERR", "segmentation fault in frame 12\n");
  ScopedEnv signal("FAKE_SIDECAR_SIGNAL", std::to_string(SIGSEGV).c_str());
  std::error_code error;
  CapturedRun run = run_captured(fake_sidecar_path(), sidecar_arguments(), error);
  EXPECT_EQ(error, std::error_code(SIGSEGV, child_signal_category()));
  EXPECT_EQ(run.standard_error, "segmentation fault in frame 12\n");
}

// Each stream keeps only its tail: memory stays bounded whatever the child
// writes, and the end of the stream (where the last line is) survives whole.
TEST_F(ProcessTest, KeepsOnlyTheTailOfEachStream) {
  constexpr std::size_t kNoise = 6 * 1024 * 1024;
  constexpr std::size_t kKept = 64 * 1024;
  ScopedEnv noise("FAKE_SIDECAR_NOISE_BYTES", std::to_string(kNoise).c_str());
  ScopedEnv err("FAKE_SIDECAR_STDERR", "last line\n");
  std::error_code error;
  const CapturedRun whole = run_captured(fake_sidecar_path(), sidecar_arguments(), error);
  ASSERT_FALSE(error) << error.message();
  const CapturedRun tail = run_captured(fake_sidecar_path(), sidecar_arguments(), error, kKept);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(tail.standard_output, whole.standard_output.substr(whole.standard_output.size() - kKept));
  EXPECT_EQ(tail.standard_error, whole.standard_error.substr(whole.standard_error.size() - kKept));
  EXPECT_TRUE(tail.standard_error.ends_with("last line\n"));

  // A cut inside a character moves to the next character.
  const CapturedRun accents = run_captured("/bin/sh", {"-c", "printf '\\303\\251%.0s' 1 2 3 4 5 >&2"}, error, 5);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(accents.standard_error, "\u00e9\u00e9");
}

// A child that exits but leaves a process of its own holding the streams
// open: the reading stops a short grace period after the child's exit, with
// what the child wrote and its exit code.
TEST_F(ProcessTest, StopsReadingShortlyAfterTheChildExits) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "helper.pid";
  std::error_code error;
  const auto started = std::chrono::steady_clock::now();
  const CapturedRun run = run_captured(
      "/bin/sh", {"-c", "sleep 300 & echo $! > \"$0\"; echo parsed >&2; exit 3", pid_file}, error);
  const auto waited = std::chrono::steady_clock::now() - started;
  const std::vector<std::string> helper = read_lines(pid_file);
  ASSERT_EQ(helper.size(), 1u);
  ::kill(std::stoi(helper[0]), SIGKILL);  // the helper started by this test

  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.standard_error, "parsed\n");
  // Far below the helper's 300 s: the child is not waited for past its exit.
  EXPECT_LT(waited, std::chrono::seconds(60));
}

// This program may ignore SIGXFSZ (so that a file size limit fails a write);
// a child gets the signal's default back.
TEST_F(ProcessTest, ChildrenGetTheDefaultFileSizeSignal) {
  ignore_file_size_limit_signal();
  std::error_code error;
  const CapturedRun run = run_captured("/bin/grep", {"SigIgn", "/proc/self/status"}, error);
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(run.exit_code, 0);
  const std::string mask = run.standard_output.substr(run.standard_output.find_first_of("0123456789abcdef"));
  const unsigned long long ignored = std::stoull(mask, nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0u) << run.standard_output;
}

TEST_F(ProcessTest, RunAndWaitReturnsTheExitCode) {
  ScopedEnv exit("FAKE_SIDECAR_EXIT", "5");
  std::error_code error;
  EXPECT_EQ(run_and_wait(fake_sidecar_path(), sidecar_arguments(), error), 5);
  EXPECT_FALSE(error) << error.message();
}

TEST(ProcessId, IsThisProcess) {
  // The kernel's own view of "self" is independent of our code.
  EXPECT_EQ(fs::read_symlink("/proc/self").string(), std::to_string(current_process_id()));
}

}  // namespace
}  // namespace korvane
