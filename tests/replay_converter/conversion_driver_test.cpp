/*
 * Drives convert_vrf_replay with a fake parser in place of the real one and checks what happens
 * around the conversion body. A run has to check the replay path, find the parser, clear away work
 * folders of ended conversions, let the parser export into a folder of its own, hand that folder
 * to the body and remove it again. The fixture steers the fake through environment variables and
 * learns the outcome from the fake's argument log and the recorded body calls. Failures are
 * checked for their exact text and for what they leave behind.
 */
#include "replay_converter/conversion_driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include "platform/process.h"
#include "replay_converter/text.h"
#include "support/test_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::fake_sidecar_path;
using testing::read_lines;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

const std::string kInvalidReplay = "请选择有效的 .vrf 回放文件";
const std::string kOverrideMissing = "KORVANE_REPLAY_PARSER 指向的文件不存在";
const std::string kNoResourceDir = "无法定位桌面端资源目录";
const std::string kNotBundled = "本开发包尚未包含国服回放解析器；请先构建 replay-parser sidecar";
const std::string kNoLocalDataDir = "无法定位桌面端临时目录";

// The directories are plain optionals so that a test can move one or take it away; an empty one
// stands for a directory the platform cannot name.
class FakePaths final : public PathResolver {
 public:
  std::optional<fs::path> resources;
  std::optional<fs::path> local;

  std::optional<fs::path> resource_dir() const override { return resources; }
  std::optional<fs::path> local_data_dir() const override { return local; }
  std::optional<fs::path> roaming_data_dir() const override { return std::nullopt; }
};

// What the body saw when the driver called it.
struct BodyCall {
  fs::path work_dir;
  fs::path replay_path;
  std::vector<std::string> work_dir_files;
};

// Wall clock, to be comparable with the milliseconds in the work folder's name.
std::uint64_t now_millis() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Each test gets its own replay, resource and local data directories, the
// fake sidecar as KORVANE_REPLAY_PARSER (logging its command line), and none
// of the fake's other settings from the caller's environment.
class ConversionDriverTest : public ::testing::Test {
 protected:
  // The local data directory is named but not created: the driver has to make it, with its missing
  // parent, on the first conversion.
  ConversionDriverTest() {
    paths_.resources = tmp_.path() / "resources";
    paths_.local = tmp_.path() / "cache" / std::string(kApplicationIdentifier);
    fs::create_directories(*paths_.resources);
    fs::create_directories(tmp_.path() / "replays");
    write_file(replay_, "replay bytes");
  }

  // Runs the driver with a body that records its arguments and the files in the work folder and
  // then gives body_answer_. The files are listed during the call, since the folder is gone once
  // the driver returns.
  Result<ConversionSummary> convert(const fs::path& replay) {
    return convert_vrf_replay(paths_, replay, [this](const fs::path& work_dir, const fs::path& replay_path) {
      BodyCall call{work_dir, replay_path, {}};
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(work_dir, error)) {
        call.work_dir_files.push_back(entry.path().filename().string());
      }
      EXPECT_FALSE(error) << "work directory missing during the body: " << error.message();
      body_calls_.push_back(call);
      return body_answer_;
    });
  }
  Result<ConversionSummary> convert() { return convert(replay_); }

  // The fake writes the log when it runs, so the file's existence tells. A test that asks this for
  // several runs must remove the log in between.
  bool sidecar_ran() const { return fs::exists(args_log_); }
  std::vector<std::string> logged_args() const { return read_lines(args_log_); }

  // What is left in the local data directory; conversions must leave nothing.
  std::vector<std::string> local_data_entries() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(*paths_.local, error)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  void install_sidecar(const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::copy_file(fake_sidecar_path(), at);
  }

  // Has to stay the first member: the paths and the settings below are built from it in the order
  // of declaration.
  TempDir tmp_;
  fs::path args_log_ = tmp_.path() / "args.log";
  fs::path replay_ = tmp_.path() / "replays" / "match.vrf";
  FakePaths paths_;
  std::vector<BodyCall> body_calls_;
  Result<ConversionSummary> body_answer_ = ConversionSummary{};

  ScopedEnv parser_{"KORVANE_REPLAY_PARSER", fake_sidecar_path().c_str()};
  testing::ClearedFakeSidecarSettings cleared_;
  // Comes after cleared_, so the clearing cannot take this setting away again, and after
  // args_log_, whose text it is given.
  ScopedEnv log_{"FAKE_SIDECAR_ARGS_LOG", args_log_.c_str()};
};

// The extension is compared without regard to case and taken as std::filesystem defines it: ".vrf"
// is a name without extension, whereas "..vrf" is the stem "." with the extension ".vrf". A link
// to a file is accepted, and a directory is refused even with the right extension.
TEST_F(ConversionDriverTest, ReplayPathMustBeAnExistingFileWithTheVrfExtension) {
  enum Kind { kFile, kDirectory, kMissing, kLinkToFile };
  struct Case {
    const char* name;
    Kind kind;
    bool accepted;
  } cases[] = {
      {"upper.VRF", kFile, true},
      {"mixed.Vrf", kFile, true},
      {"lower.vrf", kFile, true},
      {"linked.vrf", kLinkToFile, true},
      {"..vrf", kFile, true},
      {"backup.vrf.bak", kFile, false},
      {"short.vr", kFile, false},
      {"long.vrfx", kFile, false},
      {"no-extension", kFile, false},
      {"folder.vrf", kDirectory, false},
      {".vrf", kFile, false},
      {"missing.vrf", kMissing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path replay = tmp_.path() / "replays" / c.name;
    switch (c.kind) {
      case kFile: write_file(replay, "x"); break;
      case kDirectory: fs::create_directory(replay); break;
      case kMissing: break;
      case kLinkToFile: fs::create_symlink(replay_, replay); break;
    }
    fs::remove(args_log_);
    body_calls_.clear();

    auto result = convert(replay);
    if (c.accepted) {
      EXPECT_TRUE(result.ok()) << result.error();
      ASSERT_EQ(body_calls_.size(), 1u);
      // The path as given: for the link it is the link's own path, not its target's.
      EXPECT_EQ(body_calls_[0].replay_path, replay);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), kInvalidReplay);
      EXPECT_FALSE(sidecar_ran());
      EXPECT_TRUE(body_calls_.empty());
    }
  }
}

// Where the parser comes from. A valid text in KORVANE_REPLAY_PARSER decides alone: if it names no
// file the run fails, even with both bundled parsers in place. Only when it is unset or not UTF-8
// does the resource directory count, with CliReader.exe tried before CliReader.
TEST_F(ConversionDriverTest, SidecarLookup) {
  enum Override { kUnset, kFakeSidecar, kRelativeFake, kDirectory, kMissingFile, kNotUtf8 };
  enum Resources { kUnavailable, kEmpty, kPlainOnly, kBoth, kPlainIsDirectory };
  struct Case {
    const char* label;
    Override override_value;
    Resources resources;
    std::string expected_error;  // empty: the run succeeds
    std::string expected_program;  // under the resource dir, or "override"
  } cases[] = {
      {"override names a directory", kDirectory, kBoth, kOverrideMissing, ""},
      {"override names a missing file", kMissingFile, kBoth, kOverrideMissing, ""},
      {"override is used alone", kFakeSidecar, kUnavailable, "", "override"},
      {"relative override against the current directory", kRelativeFake, kUnavailable, "", "override"},
      {"override that is not UTF-8 is ignored", kNotUtf8, kPlainOnly, "", "replay-parser/CliReader"},
      {"only the plain candidate", kUnset, kPlainOnly, "", "replay-parser/CliReader"},
      {"the .exe candidate comes first", kUnset, kBoth, "", "replay-parser/CliReader.exe"},
      {"resource dir unavailable", kUnset, kUnavailable, kNoResourceDir, ""},
      {"neither candidate", kUnset, kEmpty, kNotBundled, ""},
      {"a directory is no candidate", kUnset, kPlainIsDirectory, kNotBundled, ""},
  };
  const fs::path relative_fake = fs::relative(fake_sidecar_path());
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh directory per row, so that a parser installed for one row cannot be found by the
    // next.
    const fs::path resources = tmp_.path() / ("resources-" + std::to_string(row++));
    fs::create_directories(resources);
    paths_.resources = c.resources == kUnavailable ? std::nullopt : std::optional(resources);
    if (c.resources == kPlainOnly || c.resources == kBoth) install_sidecar(resources / "replay-parser/CliReader");
    if (c.resources == kBoth) install_sidecar(resources / "replay-parser/CliReader.exe");
    if (c.resources == kPlainIsDirectory) fs::create_directories(resources / "replay-parser/CliReader");

    std::string override_text;
    switch (c.override_value) {
      case kUnset: break;
      case kFakeSidecar: override_text = fake_sidecar_path().string(); break;
      case kRelativeFake: override_text = relative_fake.string(); break;
      case kDirectory: override_text = tmp_.path().string(); break;
      case kMissingFile: override_text = (tmp_.path() / "no-such-parser").string(); break;
      // The byte 0xFF occurs in no UTF-8 text. Were the value used after all, the run would end
      // with kOverrideMissing, as no file has this name.
      case kNotUtf8: override_text = fake_sidecar_path().string() + "\xFF"; break;
    }
    ScopedEnv parser("KORVANE_REPLAY_PARSER", c.override_value == kUnset ? nullptr : override_text.c_str());
    fs::remove(args_log_);

    auto result = convert();
    if (c.expected_error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      ASSERT_TRUE(sidecar_ran());
      const std::string program =
          c.expected_program == "override" ? override_text : (resources / c.expected_program).string();
      // The fake logs the program as it was called. That tells the two bundled candidates apart
      // although they are copies of the same file, and shows that a relative override is passed on
      // unchanged.
      EXPECT_EQ(logged_args().at(0), program);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.expected_error);
      EXPECT_FALSE(sidecar_ran());
    }
  }
}

TEST_F(ConversionDriverTest, LocalDataDirUnavailable) {
  paths_.local.reset();
  auto result = convert();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kNoLocalDataDir);
  EXPECT_FALSE(sidecar_ran());
}

TEST_F(ConversionDriverTest, WorkDirCannotBeCreated) {
  // A file in the middle of the path makes the creation fail with ENOTDIR, even for a user whom
  // missing permissions would not stop.
  const fs::path blocker = tmp_.path() / "blocker";
  write_file(blocker, "a file where a directory should be");
  paths_.local = blocker / "cache";
  auto result = convert();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "无法创建回放转换临时目录：" + system_error_text(ENOTDIR));
  EXPECT_FALSE(sidecar_ran());
}

TEST_F(ConversionDriverTest, SidecarGetsExactlySixArgumentsAndTheBodyGetsItsExports) {
  const fs::path exports = tmp_.path() / "exports";
  fs::create_directories(exports);
  // The fake puts the content of this folder into its output folder, where the body must then find
  // it.
  write_file(exports / "manifest.json", "{}");
  ScopedEnv exports_env("FAKE_SIDECAR_EXPORTS", exports.c_str());
  // Passed on as given, without normalisation.
  const fs::path replay = tmp_.path() / "replays" / "." / "match.vrf";

  const std::uint64_t before = now_millis();
  auto result = convert(replay);
  const std::uint64_t after = now_millis();
  ASSERT_TRUE(result.ok()) << result.error();

  const std::vector<std::string> args = logged_args();
  ASSERT_EQ(args.size(), 8u);  // program, six arguments, current directory
  // Follows the program, "export", the replay and "--output". The driver chooses the name, so it
  // is taken from the log, and the checks below tie it to the local directory, this process and
  // the time of the call.
  const fs::path work_dir = args[4];
  EXPECT_EQ(args, (std::vector<std::string>{fake_sidecar_path().string(), "export", replay.string(), "--output",
                                            work_dir.string(), "--profile", "viewer",
                                            fs::current_path().string()}));

  EXPECT_EQ(work_dir.parent_path(), *paths_.local);
  // replay-convert-{pid}-{millis}
  const std::string name = work_dir.filename().string();
  const std::string prefix = "replay-convert-" + std::to_string(current_process_id()) + "-";
  ASSERT_EQ(name.substr(0, prefix.size()), prefix);
  const std::string digits = name.substr(prefix.size());
  ASSERT_FALSE(digits.empty());
  // std::stoull would stop at the first other character without complaint, so the digits are
  // checked beforehand.
  ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
  const std::uint64_t millis = std::stoull(digits);
  EXPECT_LE(before, millis);
  EXPECT_LE(millis, after);

  ASSERT_EQ(body_calls_.size(), 1u);
  EXPECT_EQ(body_calls_[0].work_dir, work_dir);
  EXPECT_EQ(body_calls_[0].replay_path, replay);
  EXPECT_EQ(body_calls_[0].work_dir_files, std::vector<std::string>{"manifest.json"});
  EXPECT_TRUE(local_data_entries().empty());
}

// The message is the last line of standard error. A final line end closes a line and opens no new
// one, but two in a row leave an empty last line and so nothing after the colon. The text for
// unknown errors is kept for output with no bytes at all. A carriage return goes only together
// with the line feed after it, and an invalid byte becomes U+FFFD.
TEST_F(ConversionDriverTest, FailedSidecarReportsTheLastLineOfStandardError) {
  struct Case {
    const char* label;
    const char* standard_error;  // null: writes nothing there
    const char* standard_output;
    const char* exit_code;
    std::string expected;
  } cases[] = {
      {"two lines", "first problem\nsecond problem\n", nullptr, "1", "回放解析失败：second problem"},
      {"crlf line end", "only line\r\n", nullptr, "1", "回放解析失败：only line"},
      {"no final line end", "warning\nfatal: bad header", nullptr, "1", "回放解析失败：fatal: bad header"},
      {"lone carriage return stays", "ends in cr\r", nullptr, "1", "回放解析失败：ends in cr\r"},
      {"empty", "", nullptr, "1", "回放解析失败：未知解析错误"},
      {"trailing empty line", "line\n\n", nullptr, "1", "回放解析失败："},
      {"only a line end", "\n", nullptr, "1", "回放解析失败："},
      {"invalid UTF-8 replaced", "bad \xFF byte\n", nullptr, "1", "回放解析失败：bad \xEF\xBF\xBD byte"},
      {"standard output is ignored", nullptr, "progress 100%\n", "2", "回放解析失败：未知解析错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv err("FAKE_SIDECAR_STDERR", c.standard_error);
    ScopedEnv out("FAKE_SIDECAR_STDOUT", c.standard_output);
    ScopedEnv exit("FAKE_SIDECAR_EXIT", c.exit_code);
    auto result = convert();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_TRUE(body_calls_.empty());
    EXPECT_TRUE(local_data_entries().empty());
  }
}

TEST_F(ConversionDriverTest, SidecarWritingMegabytesToBothStreamsCompletes) {
  // 4 MiB is far more than a pipe normally holds. The driver has to take in both streams while the
  // parser runs; otherwise the parser would block in a write and the driver would wait for its end
  // for good.
  ScopedEnv noise("FAKE_SIDECAR_NOISE_BYTES", std::to_string(4 * 1024 * 1024).c_str());
  // The leading line end closes the noise, so that the last line is the message alone.
  ScopedEnv err("FAKE_SIDECAR_STDERR", "\nparser gave up\n");
  ScopedEnv exit("FAKE_SIDECAR_EXIT", "3");
  auto result = convert();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "回放解析失败：parser gave up");
  EXPECT_TRUE(local_data_entries().empty());
}

TEST_F(ConversionDriverTest, SidecarThatCannotRunIsAStartFailure) {
  const fs::path not_executable = tmp_.path() / "CliReader";
  fs::copy_file(fake_sidecar_path(), not_executable);
  // The file exists and so passes the lookup, but no execute bit is left, so starting it fails
  // with EACCES.
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* label;
    const char* parser;
    const char* signal;
    std::string expected;
  } cases[] = {
      {"not executable", not_executable.c_str(), nullptr, "无法启动国服回放解析器：" + system_error_text(EACCES)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv parser("KORVANE_REPLAY_PARSER", c.parser);
    ScopedEnv signal("FAKE_SIDECAR_SIGNAL", c.signal);
    auto result = convert();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_TRUE(body_calls_.empty());
    // The work directory existed and is removed again.
    EXPECT_TRUE(fs::is_directory(*paths_.local));
    EXPECT_TRUE(local_data_entries().empty());
  }
}

// A parser that started and then died by a signal failed to parse: the last
// line it wrote, or the unknown-error text, as for an exit code other than 0.
TEST_F(ConversionDriverTest, SidecarEndedBySignalIsAParseFailure) {
  struct Case {
    const char* label;
    const char* signal;
    const char* standard_error;
    std::string expected;
  } cases[] = {
      {"killed without a word", "9", nullptr, "回放解析失败：未知解析错误"},
      {"crashed after a message", "11", "reading frame 12\nsegmentation fault\n", "回放解析失败：segmentation fault"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv signal("FAKE_SIDECAR_SIGNAL", c.signal);
    ScopedEnv err("FAKE_SIDECAR_STDERR", c.standard_error);
    auto result = convert();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_TRUE(body_calls_.empty());
    EXPECT_TRUE(local_data_entries().empty());
  }
}

// Standard error is kept only as its tail: a last line without end is cut to
// its last 64 KiB instead of growing with the output.
TEST_F(ConversionDriverTest, EndlessErrorOutputKeepsOnlyTheEndOfTheLastLine) {
  // The fake's noise is 'n' bytes without a line end.
  const std::string endless_line(1024 * 1024, 'n');
  const std::string last_words = "...giving up";
  ScopedEnv noise("FAKE_SIDECAR_NOISE_BYTES", std::to_string(endless_line.size()).c_str());
  ScopedEnv err("FAKE_SIDECAR_STDERR", last_words.c_str());
  ScopedEnv exit("FAKE_SIDECAR_EXIT", "1");
  auto result = convert();
  ASSERT_FALSE(result.ok());
  const std::string prefix = "回放解析失败：";
  // Both parts come to 1048576 + 12 = 1048588 bytes, so the cut starts at byte 983052 and leaves
  // 65536, the last 12 of them the message. The prefix comes on top and does not count towards the
  // limit.
  const std::string kept = (endless_line + last_words).substr(endless_line.size() + last_words.size() - 64 * 1024);
  EXPECT_EQ(result.error(), prefix + kept);
  EXPECT_TRUE(local_data_entries().empty());
}

// A path holding NUL looks like a replay to a check of the whole text, but
// every system call would see it cut at the NUL (here: the replay itself,
// which the document would then overwrite). It names no file.
TEST_F(ConversionDriverTest, ReplayPathHoldingNulIsRefusedAndTouchesNothing) {
  const std::string replay_text = replay_.string();
  // The NUL is added as a std::string of one character, because a plain literal would end at it.
  // It stands before the extension, at the end and at the beginning, so a system call would see
  // the replay itself in the first two and an empty path in the third.
  for (const std::string& path : {replay_text + std::string(1, '\0') + ".vrf",
                                  replay_text + std::string(1, '\0'),
                                  std::string(1, '\0') + replay_text}) {
    SCOPED_TRACE(path.size());
    // Runs without the recording body, so a path let through by mistake would go on to the real
    // conversion and could change the replay, which is compared below.
    auto result = convert_vrf_replay(paths_, fs::path(path));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kInvalidReplay);
    EXPECT_FALSE(sidecar_ran());
    EXPECT_EQ(testing::read_lines(replay_), std::vector<std::string>{"replay bytes"});
    EXPECT_TRUE(local_data_entries().empty());
  }
}

TEST_F(ConversionDriverTest, BodyResultIsReturnedUnchanged) {
  // The numbers are all different, so that two counters swapped on the way would show.
  ConversionSummary summary;
  summary.output_path = "/replays/match.json";
  summary.players = 10;
  summary.rounds = 24;
  summary.frames = 12345;
  summary.kills = 150;
  summary.plants = 12;
  summary.abilities = 300;
  summary.game_version = "++Ares-Core+release-china-13.02";
  summary.map_id = "ascent";
  struct Case {
    const char* label;
    Result<ConversionSummary> answer;
  } cases[] = {
      {"summary", summary},
      {"error text", make_error("缺少地图 foo 的坐标配置")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    body_answer_ = c.answer;
    auto result = convert();
    ASSERT_EQ(result.ok(), c.answer.ok());
    if (result.ok()) {
      EXPECT_EQ(result->output_path, summary.output_path);
      EXPECT_EQ(result->players, summary.players);
      EXPECT_EQ(result->rounds, summary.rounds);
      EXPECT_EQ(result->frames, summary.frames);
      EXPECT_EQ(result->kills, summary.kills);
      EXPECT_EQ(result->plants, summary.plants);
      EXPECT_EQ(result->abilities, summary.abilities);
      EXPECT_EQ(result->game_version, summary.game_version);
      EXPECT_EQ(result->map_id, summary.map_id);
    } else {
      EXPECT_EQ(result.error(), c.answer.error());
    }
    EXPECT_TRUE(local_data_entries().empty());
  }
}

TEST_F(ConversionDriverTest, SidecarExportingNothingFailsOnTheMissingManifest) {
  // Without FAKE_SIDECAR_EXPORTS the fake ends well and leaves the folder empty, so it is the
  // default body that fails, when it wants the manifest.
  auto result = convert_vrf_replay(paths_, replay_);
  ASSERT_FALSE(result.ok());
  ASSERT_TRUE(sidecar_ran());
  const fs::path work_dir = logged_args().at(4);
  EXPECT_EQ(result.error(),
            "无法读取解析清单 " + path_text(work_dir / "manifest.json") + "：" + system_error_text(ENOENT));
  EXPECT_FALSE(fs::exists(work_dir));
  EXPECT_TRUE(local_data_entries().empty());
}

// ---- Work folders left by conversions that were killed ----------------------

// A conversion removes the work folders whose conversion has ended (killed,
// as nothing else leaves one) before it makes its own: only entries named
// like a work folder that are folders themselves and whose lock no live
// conversion holds. A link is not followed, and everything else stays.
TEST_F(ConversionDriverTest, SweepsOnlyTheWorkFoldersOfEndedConversions) {
  const fs::path& local = *paths_.local;
  // The only entry to be swept: two numbers in the name, a real folder, and nobody holds its lock.
  // The nested file makes sure that the content goes too.
  fs::create_directories(local / "replay-convert-11-22" / "nested");
  write_file(local / "replay-convert-11-22" / "nested" / "movement.ndjson", std::string(100000, 'm'));
  fs::create_directories(local / "replay-convert-33-44");  // held by a live conversion
  // This and the next two just miss the form of two numbers: a letter at the end, one number only,
  // the first number empty.
  fs::create_directories(local / "replay-convert-55-66x");
  fs::create_directories(local / "replay-convert-77");
  fs::create_directories(local / "replay-convert--1");
  fs::create_directories(local / "notes");
  write_file(local / "replay-convert-88-99", "a file");
  const fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside);
  write_file(outside / "kept", "kept");
  // Fits the name but is a link. Following it could empty the folder outside, which the check of
  // its file at the end would show.
  fs::create_directory_symlink(outside, local / "replay-convert-12-34");

  // The lock a live conversion holds on its folder, whichever process runs it.
  const int held = ::open((local / "replay-convert-33-44").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // flock ties the lock to this open descriptor and not to the process, so a conflicting request
  // through another descriptor is refused even within this process. That lets the test play the
  // other conversion; the lock must be held until the call below returns.
  ASSERT_EQ(::flock(held, LOCK_SH), 0);
  auto result = convert();
  ::close(held);
  ASSERT_TRUE(result.ok()) << result.error();

  std::vector<std::string> left = local_data_entries();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes", "replay-convert--1", "replay-convert-12-34",
                                            "replay-convert-33-44", "replay-convert-55-66x", "replay-convert-77",
                                            "replay-convert-88-99"}));
  EXPECT_EQ(read_lines(outside / "kept"), std::vector<std::string>{"kept"});
}

// A conversion that starts while another one of this process runs leaves the
// other's folder and exports alone.
TEST_F(ConversionDriverTest, ConversionStartedMeanwhileKeepsTheRunningOnesFolder) {
  // Guards against a body that is not called: its expectations would then be skipped without a
  // failure.
  bool checked = false;
  auto outer = convert_vrf_replay(paths_, replay_, [&](const fs::path& outer_dir, const fs::path&) {
    write_file(outer_dir / "manifest.json", "{}");
    // The inner run sweeps while the outer folder is in use. The outer body has not returned yet,
    // so its lock must still be held, and its export must be readable afterwards.
    auto inner = convert();
    EXPECT_TRUE(inner.ok()) << inner.error();
    EXPECT_EQ(read_lines(outer_dir / "manifest.json"), std::vector<std::string>{"{}"});
    checked = true;
    return body_answer_;
  });
  ASSERT_TRUE(outer.ok()) << outer.error();
  EXPECT_TRUE(checked);
  EXPECT_TRUE(local_data_entries().empty());
}

// The environment of this process with some variables replaced.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    // The equals sign belongs to the comparison; without it a changed name would also drop longer
    // names that begin with it.
    for (const auto& [name, value] : changes) replaced = replaced || text.starts_with(name + "=");
    if (!replaced) out.push_back(text);
  }
  for (const auto& [name, value] : changes) out.push_back(name + "=" + value);
  return out;
}

// The real thing, across processes: a conversion runs in a process of its
// own (the headless converter, its parser held mid-run). A conversion here
// meanwhile leaves its folder alone; once that process is killed, the folder
// stays behind until the next conversion here removes it.
TEST_F(ConversionDriverTest, WorkFolderOfAKilledProcessIsRemovedByTheNextConversion) {
  const fs::path cache = tmp_.path() / "cache";  // the other process's XDG cache folder
  // The sweep is only put to the test if both processes use the same folder: the other one gets
  // there from XDG_CACHE_HOME and the identifier.
  ASSERT_EQ(*paths_.local, cache / std::string(kApplicationIdentifier));
  const fs::path hold = tmp_.path() / "hold";
  // The other parser opens this FIFO and then waits on it. Opening one end blocks until the other
  // is opened as well, which makes the FIFO both the signal that the parser runs and the brake
  // that holds it.
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  const fs::path other_log = tmp_.path() / "other-args.log";
  const std::vector<std::string> environment = environment_with(
      {{"XDG_CACHE_HOME", cache.string()}, {"FAKE_SIDECAR_HOLD", hold.string()},
       {"FAKE_SIDECAR_ARGS_LOG", other_log.string()}});
  std::vector<char*> envp;
  // The pointers lead into the strings of environment, which must stay unchanged until the spawn.
  // The list is typed char* for posix_spawn and has to end with a null.
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const std::string converter = (fs::path(KORVANE_TOOLS_DIR) / "convert_replay").string();
  std::string replay_arg = replay_.string();
  char* argv[] = {const_cast<char*>(converter.c_str()), replay_arg.data(), nullptr};
  pid_t other = 0;
  ASSERT_EQ(::posix_spawn(&other, converter.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  // Returns once the other process's parser opened the FIFO: it is mid-run.
  const int release = ::open(hold.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(release, 0);
  // Can be read by now because the fake writes its log before it opens the FIFO.
  const fs::path other_dir = read_lines(other_log).at(4);
  EXPECT_EQ(other_dir.parent_path(), *paths_.local);
  EXPECT_TRUE(fs::is_directory(other_dir));

  // This process has no FAKE_SIDECAR_HOLD, so its own parser runs through without waiting.
  auto meanwhile = convert();
  EXPECT_TRUE(meanwhile.ok()) << meanwhile.error();
  EXPECT_TRUE(fs::is_directory(other_dir)) << "a live conversion's folder was removed";

  // SIGKILL cannot be caught, so the converter gets no chance to remove its folder.
  ASSERT_EQ(::kill(other, SIGKILL), 0);
  int status = 0;
  // Waits until the process is really gone; by then its descriptors are closed and no longer hold
  // the lock on the folder.
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFSIGNALED(status));
  ::close(release);  // the orphaned parser reads the end and exits
  EXPECT_TRUE(fs::is_directory(other_dir));  // the kill left it

  auto next = convert();
  EXPECT_TRUE(next.ok()) << next.error();
  EXPECT_FALSE(fs::exists(other_dir));
  EXPECT_TRUE(local_data_entries().empty());
}

}  // namespace
}  // namespace korvane
