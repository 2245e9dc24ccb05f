// The convert command end to end: the dispatcher runs the conversion on its
// pool and answers the summary as a JSON string whose content is the
// summary's own JSON text.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "main/command_dispatcher.h"
#include "platform/process.h"
#include "replay_converter/json_values.h"
#include "support/test_env.h"
#include "tools/match_generator.h"

namespace korvane {
namespace {

using testing::ScopedEnv;
using testing::FixedPaths;
using testing::TempDir;

TEST(ConvertCommand, AnswersTheSummaryTextAsAJsonString) {
  TempDir dir;
  MatchSpec spec;
  spec.seed = 5;
  spec.rounds = 3;
  spec.movement_lines = 12'000;
  spec.event_lines = 3'000;
  std::filesystem::path replay = dir.path() / "回放 一.vrf";
  ASSERT_TRUE(generate_match(spec, dir.path() / "exports", replay).ok());
  ScopedEnv parser("KORVANE_REPLAY_PARSER", testing::fake_sidecar_path().c_str());
  ScopedEnv served("FAKE_SIDECAR_EXPORTS", (dir.path() / "exports").c_str());

  FixedPaths paths(dir.path());
  NoFileDialog dialog;
  TaskPool pool;
  DesktopRuntime runtime{"https://korvane.example", HttpClient()};
  DesktopContext context{runtime, paths, dialog, pool};

  // Two quick calls: each runs and answers its own call.
  std::vector<std::pair<bool, std::string>> answers(2);
  for (auto& answer : answers) {
    CommandCall call{"desktop_convert_replay", R"({"replayPath":")" + replay.string() + R"("})",
                     CommandReply([&answer](bool resolved, std::string json) { answer = {resolved, json}; })};
    ASSERT_TRUE(dispatch_desktop_command(std::move(call), context));
  }
  pool.wait_idle();

  std::set<std::string> outputs;
  for (const auto& [resolved, json] : answers) {
    ASSERT_TRUE(resolved) << json;
    JsonLineParser outer;
    auto text = outer.parse(json);
    ASSERT_TRUE(text.ok());
    ASSERT_TRUE(json_text(*text).has_value()) << "the answer is a JSON string";
    std::string content(*json_text(*text));
    JsonLineParser inner;
    auto summary = inner.parse(content);
    ASSERT_TRUE(summary.ok()) << content;
    std::vector<std::string> keys;
    for (auto field : simdjson::dom::object(*summary)) keys.emplace_back(field.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"outputPath", "players", "rounds", "frames", "kills", "plants",
                                              "abilities", "gameVersion", "mapId"}));
    EXPECT_EQ(member_unsigned(*summary, "players"), 10u);
    EXPECT_EQ(member_unsigned(*summary, "rounds"), 3u);
    outputs.insert(std::string(*member_text(*summary, "outputPath")));
  }
  // Both ran at once: each document took a name of its own when it was
  // complete, the first name and the numbered one, and each is whole.
  EXPECT_EQ(outputs, (std::set<std::string>{(dir.path() / "回放 一.pelliwin-replay.json").string(),
                                             (dir.path() / "回放 一.2.pelliwin-replay.json").string()}));
  for (const auto& output : outputs) {
    std::ifstream in(output, std::ios::binary);
    const std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    JsonLineParser parser;
    EXPECT_TRUE(parser.parse(document).ok()) << output;
  }
}

// Under a file size limit (ulimit -f) the document write fails with its error
// text instead of the program being ended by SIGXFSZ: no partial document, no
// temporary file, and the work directory is removed. The parser links the
// exports into its output, so that only the document meets the limit.
TEST(ConvertCommand, FileSizeLimitIsTheWriteErrorAndLeavesNoTrace) {
  TempDir dir;
  MatchSpec spec;
  spec.seed = 9;
  spec.rounds = 2;
  spec.movement_lines = 3'000;
  spec.event_lines = 1'000;
  const std::filesystem::path replays = dir.path() / "replays";
  std::filesystem::create_directories(replays);
  const std::filesystem::path replay = replays / "match.vrf";
  ASSERT_TRUE(generate_match(spec, dir.path() / "exports", replay).ok());
  const std::filesystem::path parser = dir.path() / "linking-parser";
  testing::write_file(parser, "#!/bin/sh\nfor f in \"$LINKED_EXPORTS\"/*; do ln -s \"$f\" \"$4\"/ || exit 70; done\n");
  std::filesystem::permissions(parser, std::filesystem::perms::owner_all);
  ScopedEnv parser_env("KORVANE_REPLAY_PARSER", parser.c_str());
  ScopedEnv exports_env("LINKED_EXPORTS", (dir.path() / "exports").c_str());
  ScopedEnv cache_env("XDG_CACHE_HOME", (dir.path() / "cache").c_str());

  // 8 blocks of 512 bytes: far below the document's size.
  std::error_code error;
  const CapturedRun run = run_captured(
      "/bin/sh",
      {"-c", "ulimit -f 8 && exec \"$0\" \"$@\"", std::filesystem::path(KORVANE_TOOLS_DIR) / "run_command",
       "desktop_convert_replay", R"({"replayPath":")" + replay.string() + R"("})"},
      error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(run.exit_code, 1) << run.standard_error;
  EXPECT_EQ(run.standard_output, "rejected \"无法写入回放 JSON：File too large (os error 27)\"\n");

  std::vector<std::string> beside_replay;
  for (const auto& entry : std::filesystem::directory_iterator(replays)) {
    beside_replay.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside_replay, std::vector<std::string>{"match.vrf"});
  std::vector<std::string> work_dirs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "cache")) {
    if (entry.path().filename().string().starts_with("replay-convert-")) work_dirs.push_back(entry.path().string());
  }
  EXPECT_TRUE(work_dirs.empty()) << work_dirs.front();
}

}  // namespace
}  // namespace korvane
