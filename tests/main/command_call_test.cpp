/*
 * Covers the two ends of a page call: reading a text argument out of its payload, and answering it
 * once. The argument tests build a call around a recording reply, take one key and compare either
 * the value or the exact error text. The reply tests then check that copies of a reply share a
 * single answer, in one thread and across eight.
 */
#include "main/command_call.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvane {
namespace {

// Records what a reply delivered. The count tells no answer (0) from a repeated one (2 or more),
// which the other two fields could not show.
struct Answer {
  int count = 0;
  bool resolved = false;
  std::string json;
};

// The reply keeps a reference to the answer, so the answer must outlive the call and every copy of
// its reply.
CommandCall make_call(std::string name, CommandArguments arguments, Answer& answer) {
  return CommandCall{std::move(name), std::move(arguments), CommandReply([&answer](bool resolved, std::string json) {
                       ++answer.count;
                       answer.resolved = resolved;
                       answer.json = std::move(json);
                     })};
}

// The error texts carry both the call's command name and the wanted key, so a change to either
// shows up here. Keys that are not asked for, such as "extra", are ignored.
TEST(TakeTextArgument, Table) {
  struct Case {
    const char* name;
    CommandArguments arguments;
    const char* key;
    // Either the text to be taken or the error to be reported; make_error rows convert to the
    // failing kind.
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
    // Stops the row on a mismatch, because the lines below read the value or the error according
    // to this outcome.
    ASSERT_EQ(taken.ok(), c.expected.ok());
    if (taken.ok()) {
      EXPECT_EQ(*taken, *c.expected);
    } else {
      EXPECT_EQ(taken.error(), c.expected.error());
    }
    EXPECT_EQ(answer.count, 0);  // taking arguments never answers
  }
}

// Arguments that are not valid text (a raw byte that is no UTF-8, an escape
// of half a surrogate pair) say so, instead of calling a key missing that
// stands right there; a whole pair is a character like any other.
TEST(TakeTextArgument, ArgumentsThatAreNotValidText) {
  // One text serves every row with bad text, wherever the fault stands: in the wanted value, in a
  // key, in another key's value or after the closing brace.
  const std::string not_text =
      "invalid args `replayPath` for command `desktop_convert_replay`: "
      "command desktop_convert_replay arguments are not valid UTF-8 text";
  struct Case {
    const char* name;
    std::string arguments;
    Result<std::string> expected;
  } cases[] = {
      {"raw 0xFF inside the value", "{\"replayPath\":\"/tmp/a\xFF.vrf\"}", make_error(not_text)},
      {"raw 0xFF inside the key", "{\"replay\xFFPath\":\"/tmp/a.vrf\",\"replayPath\":\"/tmp/a.vrf\"}",
       make_error(not_text)},
      {"truncated sequence at the end", "{\"replayPath\":\"/tmp/a.vrf\"}\xE5\x9B", make_error(not_text)},
      {"lone high surrogate", R"({"replayPath":"/tmp/\ud800.vrf"})", make_error(not_text)},
      {"lone low surrogate", R"({"replayPath":"/tmp/\uDC00.vrf"})", make_error(not_text)},
      {"high surrogate before another high one", R"({"replayPath":"\ud83d\ud83d\ude00"})", make_error(not_text)},
      {"lone surrogate in another key's value", R"({"other":"\ud800","replayPath":"/tmp/a.vrf"})",
       make_error(not_text)},
      {"surrogate pair accepted", R"({"replayPath":"/tmp/\ud83d\ude00.vrf"})",
       std::string("/tmp/\xF0\x9F\x98\x80.vrf")},
      {"escaped backslash before u is no escape", R"({"replayPath":"C:\\ud800.vrf"})",
       std::string("C:\\ud800.vrf")},
      {"malformed but valid text keeps the missing-key text", R"({"replayPath":"/tmp/a.vrf")",
       make_error("invalid args `replayPath` for command `desktop_convert_replay`: "
                  "command desktop_convert_replay missing required key replayPath")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer;
    CommandCall call = make_call("desktop_convert_replay", c.arguments, answer);
    auto taken = take_text_argument(call, "replayPath");
    ASSERT_EQ(taken.ok(), c.expected.ok()) << (taken.ok() ? *taken : taken.error());
    if (taken.ok()) {
      EXPECT_EQ(*taken, *c.expected);
    } else {
      EXPECT_EQ(taken.error(), c.expected.error());
    }
    EXPECT_EQ(answer.count, 0);
  }
}

TEST(CommandReply, AnswersExactlyOnceWithJsonValues) {
  Answer answer;
  CommandCall call = make_call("x", std::string("{}"), answer);
  // A copy is not a second chance to answer: the rejection through the copy settles the original
  // too, so the later resolve is dropped without any effect.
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
  // A successful result resolves, and its text is written as a JSON string: the backslash is
  // doubled and the line break becomes \n.
  reply.answer(Result<std::string>(std::string("C:\\a\nb")));
  EXPECT_TRUE(second.resolved);
  EXPECT_EQ(second.json, R"("C:\\a\nb")");
}

TEST(CommandReply, RacingAnswersDeliverOne) {
  // Atomic, so that if two threads did deliver, both would be counted without a data race.
  std::atomic<int> delivered{0};
  CommandReply reply([&](bool, std::string) { ++delivered; });
  std::vector<std::thread> threads;
  // Each thread owns its own copy of the reply, so the single delivery has to be decided in state
  // that the copies share.
  for (int i = 0; i < 8; ++i) threads.emplace_back([reply]() mutable { reply.resolve_null(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(delivered.load(), 1);
}

}  // namespace
}  // namespace korvane
