// The convert command end to end: the dispatcher runs the conversion on its
// pool and answers the summary as a JSON string whose content is the
// summary's own JSON text.

#include <gtest/gtest.h>

#include <set>

#include "main/command_dispatcher.h"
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
  // Both ran at once, so each chose its name before either wrote: the first
  // free name, or the numbered one when the other had already written.
  EXPECT_TRUE(outputs.count((dir.path() / "回放 一.pelliwin-replay.json").string()));
  for (const auto& output : outputs) EXPECT_TRUE(std::filesystem::is_regular_file(output)) << output;
}

}  // namespace
}  // namespace korvane
