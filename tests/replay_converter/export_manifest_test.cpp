/*
 * Checks how an export manifest is read from disk and how the build string it carries is accepted
 * or refused. The manifest tests put a file, or something that is not a regular file, at one path
 * in a scratch folder, call `read_export_manifest`, and compare either the parsed `replay_build`
 * or the exact error text. The error wording separates content that cannot be parsed from a path
 * that cannot be read. `check_replay_build` is tested on plain strings, without touching the disk.
 */
#include "replay_converter/export_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace korvane {
namespace {

class ExportManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel processes out of each other's
    // folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("manifest-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& text) {
    auto path = dir_ / "manifest.json";
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the reader opens the path. Opening also truncates, so a shorter case keeps
    // nothing from a longer one before it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::filesystem::path dir_;
};

// Fields other than `replay_build` are skipped whatever their type, even numbers too large for a
// double such as 1e999. A one-element array is read by position.
TEST_F(ExportManifestTest, ReadsTheBuildInEveryAcceptedForm) {
  struct Case {
    const char* text;
    const char* build;
  } cases[] = {
      {R"({"replay_build":"++Ares-Core+release-china-13.02"})", "++Ares-Core+release-china-13.02"},
      {R"({"tool":{"v":[1,2]},"replay_build":"b"})", "b"},
      {R"(["b"])", "b"},
      {" \n{\"replay_build\":\"b\"}\n\n", "b"},
      {R"({"replay_build":"b","n":123456789012345678901234567890})", "b"},
      {R"({"replay_build":"b","n":-1e400,"m":[1e999]})", "b"},
      {R"({"n":1.123456789012345678901,"replay_build":"b","m":18446744073709551616})", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto manifest = read_export_manifest(write(c.text));
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(manifest->replay_build, c.build);
  }
}

TEST_F(ExportManifestTest, RefusesMalformedManifestsWithThePath) {
  struct Case {
    const char* text;
    const char* reason;  // the reader's description after the colon, when fixed by us
  } cases[] = {
      {"", nullptr},
      {R"({"replay_build":"a","replay_build":"b"})", "duplicate field `replay_build`"},
      {R"({"build":"a"})", "missing field `replay_build`"},
      {R"({"replay_build":13.02})", "invalid type: floating point `13.02`, expected a string"},
      {R"({"replay_build":-1e400})", "invalid type: floating point `-inf`, expected a string"},
      {R"([])", "invalid length 0, expected struct ExportManifest with 1 elements"},
      {R"(["a","b"])", "invalid length 2, expected struct ExportManifest with 1 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct ExportManifest"},
      {R"({"replay_build":"a"} {})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto path = write(c.text);
    auto manifest = read_export_manifest(path);
    ASSERT_FALSE(manifest.ok());
    std::string prefix = "解析清单 " + path.string() + " 无效：";
    // `rfind` with position 0 can match only at the start, so a result of 0 means the message
    // begins with the prefix.
    ASSERT_EQ(manifest.error().rfind(prefix, 0), 0u) << manifest.error();
    if (c.reason) {
      EXPECT_EQ(manifest.error().substr(prefix.size()), c.reason);
    }
    // Cases with a null reason leave the parser's wording open, but some description must still
    // follow the prefix.
    EXPECT_GT(manifest.error().size(), prefix.size());
  }
}

TEST_F(ExportManifestTest, MissingFileNamesThePathAndTheSystemError) {
  auto path = dir_ / "manifest.json";
  auto manifest = read_export_manifest(path);
  ASSERT_FALSE(manifest.ok());
  EXPECT_EQ(manifest.error(), "无法读取解析清单 " + path.string() + "：No such file or directory (os error 2)");
}

// A manifest that is there but cannot be read as a file is "unreadable",
// not invalid; a FIFO must not block the reading.
TEST_F(ExportManifestTest, WhatIsNotARegularFileIsUnreadable) {
  auto path = dir_ / "manifest.json";
  struct Case {
    const char* name;
    int (*make)(const char* path);
    std::string reason;
  } cases[] = {
      {"directory", [](const char* at) { return ::mkdir(at, 0700); }, "Is a directory (os error 21)"},
      {"FIFO without a writer", [](const char* at) { return ::mkfifo(at, 0600); }, "not a regular file"},
      {"link to a device", [](const char* at) { return ::symlink("/dev/zero", at); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `mkdir`, `mkfifo` and `symlink` fail if the name exists, so the previous case's entry must
    // go first. Removing the link leaves its target alone.
    std::filesystem::remove_all(path);
    ASSERT_EQ(c.make(path.c_str()), 0);
    auto manifest = read_export_manifest(path);
    ASSERT_FALSE(manifest.ok());
    EXPECT_EQ(manifest.error(), "无法读取解析清单 " + path.string() + "：" + c.reason);
  }
}

// Letter case, a trailing space and a bare version number each cause refusal, and the message
// repeats the given build unchanged.
TEST(CheckReplayBuild, OnlyTheExactBuildPasses) {
  EXPECT_TRUE(check_replay_build("++Ares-Core+release-china-13.02").ok());
  struct Case {
    const char* build;
  } refused[] = {{"++ares-core+release-china-13.02"}, {"++Ares-Core+release-china-13.02 "}, {""}, {"13.02"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.build);
    auto status = check_replay_build(c.build);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), std::string("当前转换器只验证了国服 13.02，回放版本为 ") + c.build);
  }
}

}  // namespace
}  // namespace korvane
