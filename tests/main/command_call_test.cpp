#include "main/command_call.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvane {
namespace {

struct Answer {
  int count = 0;
  bool resolved = false;
  std::string json;
};

CommandCall make_call(std::string name, CommandArguments arguments, Answer& answer) {
  return CommandCall{std::move(name), std::move(arguments), CommandReply([&answer](bool resolved, std::string json) {
                       ++answer.count;
                       answer.resolved = resolved;
                       answer.json = std::move(json);
                     })};
}

TEST(TakeTextArgument, Table) {
  struct Case {
    const char* name;
    CommandArguments arguments;
    const char* key;
    Result<std::string> expected;
  } cases[] = {
      {"string value", std::string(R"({"mapFile":"ascent-map.png","extra":1})"), "mapFile", std::string("ascent-map.png")},
      {"escapes decoded", std::string(R"({"replayPath":"C:\\回放\\a.vrf"})"), "replayPath", std::string("C:\\回放\\a.vrf")},
      {"missing key", std::string("{}"), "mapFile",
       make_error("invalid args `mapFile` for command `desktop_map_asset`: command desktop_map_asset missing required key mapFile")},
      {"number instead of text", std::string(R"({"mapFile":7})"), "mapFile",
       make_error("invalid args `mapFile` for command `desktop_map_asset`: invalid type: integer `7`, expected a string")},
      {"null", std::string(R"({"mapFile":null})"), "mapFile",
       make_error("invalid args `mapFile` for command `desktop_map_asset`: invalid type: null, expected a string")},
      {"bytes payload", std::vector<std::uint8_t>{1, 2, 3}, "mapFile",
       make_error("invalid args `mapFile` for command `desktop_map_asset`: command desktop_map_asset expected a value "
                  "for key mapFile but the IPC call used a bytes payload")},
      {"keys compare with case", std::string(R"({"MapFile":"x"})"), "mapFile",
       make_error("invalid args `mapFile` for command `desktop_map_asset`: command desktop_map_asset missing required key mapFile")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer;
    CommandCall call = make_call("desktop_map_asset", c.arguments, answer);
    auto taken = take_text_argument(call, c.key);
    ASSERT_EQ(taken.ok(), c.expected.ok());
    if (taken.ok()) {
      EXPECT_EQ(*taken, *c.expected);
    } else {
      EXPECT_EQ(taken.error(), c.expected.error());
    }
    EXPECT_EQ(answer.count, 0);  // taking arguments never answers
  }
}

TEST(CommandReply, AnswersExactlyOnceWithJsonValues) {
  Answer answer;
  CommandCall call = make_call("x", std::string("{}"), answer);
  CommandReply copy = call.reply;
  copy.reject_text("无法写入回放 JSON：No space \"left\"");
  call.reply.resolve_text("ignored");
  EXPECT_EQ(answer.count, 1);
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.json, R"("无法写入回放 JSON：No space \"left\"")");
  EXPECT_TRUE(call.reply.answered());

  Answer second;
  CommandReply reply([&](bool resolved, std::string json) {
    ++second.count;
    second.resolved = resolved;
    second.json = json;
  });
  reply.answer(Result<std::string>(std::string("C:\\a\nb")));
  EXPECT_TRUE(second.resolved);
  EXPECT_EQ(second.json, R"("C:\\a\nb")");
}

TEST(CommandReply, RacingAnswersDeliverOne) {
  std::atomic<int> delivered{0};
  CommandReply reply([&](bool, std::string) { ++delivered; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([reply]() mutable { reply.resolve_null(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(delivered.load(), 1);
}

}  // namespace
}  // namespace korvane
