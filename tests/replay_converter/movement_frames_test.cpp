/*
 * Checks the movement pass, which reads the movement file once, thins samples into track frames
 * and finds a candidate player for each armour pickup. The frame tests hand a small file to
 * run_both_ways, which takes the serial reading as the reference and demands the same text from
 * pass_outcome for parallel readings with several block sizes. A second check rebuilds the result
 * from frames_alone and armor_matching_alone, two plain reads done one after the other. The last
 * tests convert whole generated matches and compare the document's bytes, or the error text when
 * one chosen line is damaged. Frames are appended to the rounds passed in, so each reading has to
 * start from rounds whose tracks are still empty.
 */
#include "replay_converter/movement_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/cpu_cores.h"
#include "replay_converter/conversion_body.h"
#include "replay_converter/line_blocks.h"
#include "replay_converter/line_reader.h"
#include "replay_converter/movement_fixture.h"
#include "replay_converter/scratch_dir.h"
#include "replay_converter/text.h"
#include "tools/match_generator.h"

namespace korvane {
namespace {

using testing::frame_times;
using testing::make_rounds;
using testing::movement_line;
using testing::ndjson;
using testing::ScratchDir;
using testing::test_net_ids;
using testing::unit_calibration;

// Everything a pass leaves behind, as one text: the error, or the count, the
// frames of every track and the armour candidates, doubles in full.
std::string pass_outcome(const Result<MovementPass>& pass, const std::vector<ReplayRound>& rounds) {
  std::string out;
  if (!pass.ok()) out += "error: " + pass.error() + "\n";
  if (pass.ok()) {
    out += "kept " + std::to_string(pass->kept_frames) + "\n";
    // Pickups are written in the order the pass returns them, so a different order fails the
    // comparison as well. A pickup nobody matched shows "-" in place of the player id.
    for (const ArmorPickup& pickup : pass->armor_pickups) {
      out += "pickup " + pickup.kind + " " + pickup.candidate.value_or("-") + " " + testing::json_double(pickup.score) +
             " " + testing::json_double(pickup.distance) + "\n";
    }
  }
  // Frames appended before an error stay, so they are compared too.
  for (const ReplayRound& round : rounds) {
    for (const PlayerTrack& track : round.tracks) {
      out += round.id + " " + track.player_id + ":";
      for (const TrackFrame& frame : track.frames) {
        // A frame at 150 ms in the middle of the map without a facing reads " 150,0.5,0.5,-", and
        // one that is not alive gets an "x" at the end. Comparing text is stricter than comparing
        // doubles with ==, since 0.0 and -0.0 are equal but print differently. Health is not part
        // of the text, so a difference there would go unnoticed here.
        out += ' ' + std::to_string(frame.time_ms) + "," + testing::json_double(frame.x) + "," +
               testing::json_double(frame.y) + "," +
               (frame.facing_degrees ? testing::json_double(*frame.facing_degrees) : "-") + (frame.alive ? "" : "x");
      }
      out += "\n";
    }
  }
  return out;
}

// The ways of reading that must agree: the serial path, and the parallel one
// with blocks of several sizes, tiny ones giving a block edge in almost
// every line.
const MovementReadOptions kParallelReadings[] = {
    {2, kMovementBlockBytes, kMaxLineBytes}, {3, 1, kMaxLineBytes}, {4, 7, kMaxLineBytes}, {8, 100, kMaxLineBytes}};

// Runs the serial pass over `path` and checks that every parallel reading
// leaves exactly the same rounds, count, pickups and error; gives the serial
// result, its frames left in `rounds`.
Result<MovementPass> run_both_ways(const std::filesystem::path& path, std::vector<ReplayRound>& rounds,
                                   const std::vector<ArmorSpawn>& spawns = {},
                                   std::size_t max_line_bytes = kMaxLineBytes) {
  // Copied before the serial pass appends its frames to `rounds`. Taken any later, the copy would
  // hand the serial frames to each parallel reading, which would then add its own behind them.
  const std::vector<ReplayRound> fresh = rounds;
  const NetIdMap& net_ids = test_net_ids();
  // One worker selects the serial path. The block size is left at its default because only the
  // line limit matters for this reference.
  auto serial = run_movement_pass(path, rounds, net_ids, unit_calibration(), spawns,
                                  {.workers = 1, .max_line_bytes = max_line_bytes});
  const std::string expected = pass_outcome(serial, rounds);
  // Taken by value so that the line limit can be replaced for this call while the shared table
  // stays constant.
  for (MovementReadOptions options : kParallelReadings) {
    options.max_line_bytes = max_line_bytes;
    SCOPED_TRACE("workers " + std::to_string(options.workers) + ", blocks of " + std::to_string(options.block_bytes));
    std::vector<ReplayRound> parallel_rounds = fresh;
    auto parallel = run_movement_pass(path, parallel_rounds, net_ids, unit_calibration(), spawns, options);
    // EXPECT rather than ASSERT: a fatal assertion cannot be used in a function that returns a
    // value, and going on shows which of the other readings differ too.
    EXPECT_EQ(pass_outcome(parallel, parallel_rounds), expected);
  }
  return serial;
}

// The file is written once and read by the serial and the parallel passes alike. Tests that need
// the path for an expected error text, or another line limit, call run_both_ways themselves.
Result<MovementPass> run(const ScratchDir& dir, const std::string& text, std::vector<ReplayRound>& rounds,
                         const std::vector<ArmorSpawn>& spawns = {}) {
  return run_both_ways(dir.write("movement.ndjson", text), rounds, spawns);
}

// A sample is kept when it lies at least 150 ms after the last kept one, or exactly on the round
// end. In the first case 149 is dropped and 150 kept, then 299 is only 149 ms later and is
// dropped. In the second, 1000 is the round's length, so both samples there stay although they
// follow 990 by 10 ms. In the third, 200 gives a difference of -100 to the kept 300, which counts
// as too soon.
TEST(MovementFrames, KeepsOneSamplePer150MsAndEverySampleAtTheRoundEnd) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> round_times;  // one player's samples, in file order
    std::vector<std::int64_t> frames;
  } cases[] = {
      {"thinned to 150 ms", {0, 100, 149, 150, 299, 300}, {0, 150, 300}},
      {"round end kept 10 ms after a kept sample, twice", {840, 990, 1000, 1000}, {840, 990, 1000, 1000}},
      {"a sample before the last kept one is dropped", {300, 200, 449, 450}, {300, 450}},
      {"first sample of the round is always kept", {999}, {999}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto rounds = make_rounds({{1000, 2000}});
    std::string text;
    // The table holds times within the round, and the round starts at 1000, so 150 is written to
    // the file as 1150.
    for (std::int64_t r : c.round_times) text += movement_line(11, 1000 + r, 0.5, 0.5) + "\n";
    auto pass = run(dir, text, rounds);
    ASSERT_TRUE(pass.ok()) << pass.error();
    EXPECT_EQ(frame_times(rounds[0].tracks[0]), c.frames);
    EXPECT_EQ(pass->kept_frames, c.frames.size());
  }
}

// The last kept time belongs to a pair of player and round. Shared between players, alpha-2 at 50
// would be dropped because of alpha-1 at 0. Carried over from round 1, alpha-2 at 10 in round 2
// would be compared with 100, give -90 and be dropped.
TEST(MovementFrames, EachPlayerAndRoundHasItsOwnLastKeptTime) {
  ScratchDir dir;
  auto rounds = make_rounds({{1000, 1100}, {1120, 2000}});
  auto pass = run(dir,
                  ndjson({
                      movement_line(11, 1000, 0.1, 0.1),  // alpha-1, round 1 at 0
                      movement_line(12, 1050, 0.2, 0.2),  // alpha-2 at 50: its own first sample
                      movement_line(11, 1060, 0.1, 0.1),  // alpha-1 at 60: too soon
                      movement_line(12, 1100, 0.2, 0.2),  // alpha-2 at the round end
                      movement_line(11, 1120, 0.1, 0.1),  // alpha-1, round 2 at 0: a fresh start
                      movement_line(12, 1130, 0.2, 0.2),  // alpha-2, round 2 at 10: a fresh start
                      movement_line(11, 1200, 0.1, 0.1),  // alpha-1 at 80: too soon
                      movement_line(11, 1270, 0.1, 0.1),  // alpha-1 at 150
                  }),
                  rounds);
  ASSERT_TRUE(pass.ok()) << pass.error();
  EXPECT_EQ(pass->kept_frames, 6u);
  EXPECT_EQ(frame_times(rounds[0].tracks[0]), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(frame_times(rounds[0].tracks[1]), (std::vector<std::int64_t>{50, 100}));
  EXPECT_EQ(frame_times(rounds[1].tracks[0]), (std::vector<std::int64_t>{0, 150}));
  EXPECT_EQ(frame_times(rounds[1].tracks[1]), (std::vector<std::int64_t>{10}));
  // No line names bravo-1. Its track must still be there and empty, since the pass fills tracks
  // and does not add or remove them.
  EXPECT_TRUE(rounds[0].tracks[2].frames.empty());
}

// Each line sits between kept samples at round times 0 and 200, at round
// time 150 where it carries a time. Kept, it would be a frame; skipped but
// counted as kept, it would drop the sample at 200. Either way the frames
// would differ from {0, 200}.
TEST(MovementFrames, UnusableLinesAreSkippedAndLeaveTheLastKeptTime) {
  // These pieces are usable as they stand, so a case built from them is skipped for the one thing
  // it changes. The time 1.15e3 equals 1150 in value but is not written as an integer, and
  // 9223372036854775808 is 2^63, one more than a signed 64-bit time can hold.
  const std::string position = ",\"position\":{\"x\":0.5,\"y\":0.5}";
  const std::string head = "{\"type\":\"remote_character_movement\",\"shooter_character_net_guid\":11";
  struct Case {
    const char* name;
    std::string line;
  } cases[] = {
      {"no position", head + ",\"time_ms\":1150}"},
      {"position null", head + ",\"time_ms\":1150,\"position\":null}"},
      {"position x as text", head + ",\"time_ms\":1150,\"position\":{\"x\":\"0.5\",\"y\":0.5}}"},
      {"position without y", head + ",\"time_ms\":1150,\"position\":{\"x\":0.5}}"},
      {"position as an array", head + ",\"time_ms\":1150,\"position\":[0.5,0.5]}"},
      {"other type",
       "{\"type\":\"remote_character_shot\",\"shooter_character_net_guid\":11,\"time_ms\":1150" + position + "}"},
      {"no type", "{\"shooter_character_net_guid\":11,\"time_ms\":1150" + position + "}"},
      {"type not text", "{\"type\":1,\"shooter_character_net_guid\":11,\"time_ms\":1150" + position + "}"},
      {"repeated type, the later counts",
       "{\"type\":\"remote_character_movement\",\"type\":\"other\",\"shooter_character_net_guid\":11,"
       "\"time_ms\":1150" + position + "}"},
      {"unknown character", movement_line(99, 1150, 0.5, 0.5)},
      {"negative net id", "{\"type\":\"remote_character_movement\",\"shooter_character_net_guid\":-11,"
                          "\"time_ms\":1150" + position + "}"},
      {"net id as text", "{\"type\":\"remote_character_movement\",\"shooter_character_net_guid\":\"11\","
                         "\"time_ms\":1150" + position + "}"},
      {"net id with a fraction", "{\"type\":\"remote_character_movement\",\"shooter_character_net_guid\":11.0,"
                                 "\"time_ms\":1150" + position + "}"},
      {"time with a fraction", head + ",\"time_ms\":1150.5" + position + "}"},
      {"time with an exponent", head + ",\"time_ms\":1.15e3" + position + "}"},
      {"time as text", head + ",\"time_ms\":\"1150\"" + position + "}"},
      {"time missing", head + position + "}"},
      {"time negative", head + ",\"time_ms\":-5" + position + "}"},
      {"time above the signed range", head + ",\"time_ms\":9223372036854775808" + position + "}"},
      {"time between rounds", movement_line(11, 2500, 0.5, 0.5)},
      {"time before the first round", movement_line(11, 999, 0.5, 0.5)},
      {"a JSON array", "[1,2]"},
      {"a JSON number", "7"},
      {"a JSON string", "\"remote_character_movement\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // The second round makes 2500 a time between two rounds instead of one after the last. Its
    // track is checked as well, so a sample put into the wrong round is noticed.
    auto rounds = make_rounds({{1000, 2000}, {3000, 4000}});
    auto pass = run(dir, ndjson({movement_line(11, 1000, 0.5, 0.5), c.line, movement_line(11, 1200, 0.5, 0.5)}),
                    rounds);
    ASSERT_TRUE(pass.ok()) << pass.error();
    EXPECT_EQ(frame_times(rounds[0].tracks[0]), (std::vector<std::int64_t>{0, 200}));
    EXPECT_TRUE(rounds[1].tracks[0].frames.empty());
    EXPECT_EQ(pass->kept_frames, 2u);
  }
}

// Each earlier value would spoil the result if it were used: a type that is skipped, a character
// nobody knows, a time that is text. With the later ones the line belongs to alpha-2 at 1300 -
// 1000 = 300 ms, and the position (0.3, 0.4) becomes map x 0.4 and map y 0.3 because the test
// calibration swaps the axes.
TEST(MovementFrames, RepeatedKeysUseTheLaterValue) {
  ScratchDir dir;
  auto rounds = make_rounds({{1000, 2000}});
  auto pass = run(dir,
                  "{\"type\":\"other\",\"type\":\"remote_character_movement\",\"shooter_character_net_guid\":99,"
                  "\"shooter_character_net_guid\":12,\"time_ms\":\"x\",\"time_ms\":1300,"
                  "\"position\":{\"x\":0.1,\"y\":0.2},\"position\":{\"x\":0.3,\"y\":0.4},\"yaw\":1,\"yaw\":2}\n",
                  rounds);
  ASSERT_TRUE(pass.ok()) << pass.error();
  ASSERT_EQ(rounds[0].tracks[1].frames.size(), 1u);
  const TrackFrame& frame = rounds[0].tracks[1].frames[0];
  EXPECT_EQ(frame.time_ms, 300);
  EXPECT_EQ(frame.x, 0.4);
  EXPECT_EQ(frame.y, 0.3);
  EXPECT_EQ(frame.facing_degrees, 2.0);
}

// Both ends of a round are inclusive: 2000 is still round 1 at 1000 ms, while 2001 belongs to no
// round. The samples within a round lie 1000 ms apart, so the 150 ms rule cannot be what decides
// here.
TEST(MovementFrames, SamplesAtTheRoundEdgesBelongToTheRound) {
  ScratchDir dir;
  auto rounds = make_rounds({{1000, 2000}, {3000, 4000}});
  auto pass = run(dir,
                  ndjson({
                      movement_line(11, 1000, 0.5, 0.5),  // round 1 start
                      movement_line(11, 2000, 0.5, 0.5),  // round 1 end
                      movement_line(11, 2001, 0.5, 0.5),  // between the rounds
                      movement_line(11, 2999, 0.5, 0.5),  // between the rounds
                      movement_line(11, 3000, 0.5, 0.5),  // round 2 start
                      movement_line(11, 4000, 0.5, 0.5),  // round 2 end
                      movement_line(11, 4001, 0.5, 0.5),  // after the last round
                  }),
                  rounds);
  ASSERT_TRUE(pass.ok()) << pass.error();
  EXPECT_EQ(pass->kept_frames, 4u);
  EXPECT_EQ(frame_times(rounds[0].tracks[0]), (std::vector<std::int64_t>{0, 1000}));
  EXPECT_EQ(frame_times(rounds[1].tracks[0]), (std::vector<std::int64_t>{0, 1000}));
}

// World y 0.1234564 becomes map x 0.123456 and world x 0.1234566 becomes map y 0.123457. The yaw
// 1.0625 can be held exactly, so times 1000 it is 1062.5, a true half, which goes away from zero
// to 1063 and gives 1.063; the negative one gives -1.063. A yaw of 1e306 would need 1e309 on the
// way, above the largest double of about 1.8e308, while 1e305 only reaches 1e308 and survives.
TEST(MovementFrames, FrameValues) {
  struct Case {
    const char* name;
    std::string world;  // the position object
    std::string yaw;    // members appended to the line
    double x;
    double y;
    std::optional<double> facing;
  } cases[] = {
      {"map x from world y", "{\"x\":0.25,\"y\":0.75}", "", 0.75, 0.25, std::nullopt},
      {"0.5 stays 0.5", "{\"x\":0.5,\"y\":0.5}", "", 0.5, 0.5, std::nullopt},
      {"rounded to 6 decimals", "{\"x\":0.1234566,\"y\":0.1234564}", "", 0.123456, 0.123457, std::nullopt},
      {"clamped to 0..1", "{\"x\":-3,\"y\":1.7}", "", 1.0, 0.0, std::nullopt},
      {"integer coordinates", "{\"x\":1,\"y\":0}", "", 0.0, 1.0, std::nullopt},
      {"yaw half up", "{\"x\":0.5,\"y\":0.5}", ",\"yaw\":1.0625", 0.5, 0.5, 1.063},
      {"yaw half away from zero", "{\"x\":0.5,\"y\":0.5}", ",\"yaw\":-1.0625", 0.5, 0.5, -1.063},
      {"integer yaw", "{\"x\":0.5,\"y\":0.5}", ",\"yaw\":270", 0.5, 0.5, 270.0},
      {"yaw not normalised", "{\"x\":0.5,\"y\":0.5}", ",\"yaw\":-725.5", 0.5, 0.5, -725.5},
      {"yaw with an exponent", "{\"x\":0.5,\"y\":0.5}", ",\"yaw\":1.5e1", 0.5, 0.5, 15.0},
      {"yaw null", "{\"x\":0.5,\"y\":0.5}", ",\"yaw\":null", 0.5, 0.5, std::nullopt},
      {"yaw as text", "{\"x\":0.5,\"y\":0.5}", ",\"yaw\":\"90\"", 0.5, 0.5, std::nullopt},
      // A facing that is not finite is absent: the document never holds null.
      {"yaw times 1000 overflows", "{\"x\":0.5,\"y\":0.5}", ",\"yaw\":1e306", 0.5, 0.5, std::nullopt},
      {"negative yaw times 1000 overflows", "{\"x\":0.5,\"y\":0.5}", ",\"yaw\":-1.5e306", 0.5, 0.5, std::nullopt},
      {"yaw beyond the double range", "{\"x\":0.5,\"y\":0.5}", ",\"yaw\":1e400", 0.5, 0.5, std::nullopt},
      {"largest yaw that stays finite", "{\"x\":0.5,\"y\":0.5}", ",\"yaw\":1e305", 0.5, 0.5, 1e305},
      {"world position beyond the double range", "{\"x\":-1e400,\"y\":1e400}", ",\"yaw\":-2", 1.0, 0.0, -2.0},
      {"integer beyond 64 bits beside a fraction", "{\"x\":0.25,\"y\":0.75}", ",\"yaw\":18446744073709551616,\"n\":0.5",
       0.75, 0.25, 18446744073709551616.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto rounds = make_rounds({{1000, 2000}});
    auto pass = run(dir,
                    "{\"type\":\"remote_character_movement\",\"shooter_character_net_guid\":21,\"time_ms\":1400,"
                    "\"position\":" + c.world + c.yaw + "}\n",
                    rounds);
    ASSERT_TRUE(pass.ok()) << pass.error();
    // Character 21 is bravo-1, the third player of make_rounds, hence track 2. The assertion is
    // fatal because the next line takes the first frame.
    ASSERT_EQ(rounds[0].tracks[2].frames.size(), 1u);
    const TrackFrame& frame = rounds[0].tracks[2].frames[0];
    EXPECT_EQ(frame.time_ms, 400);
    // Exact comparison works for the rounded values: a whole number divided by 1e6 gives the
    // double nearest to that decimal, which is also what the literal in the table stands for.
    EXPECT_EQ(frame.x, c.x);
    EXPECT_EQ(frame.y, c.y);
    EXPECT_EQ(frame.facing_degrees, c.facing);
    // The pass marks each frame alive and leaves health absent; deaths are put in by a later step,
    // for which fake_round_events stands in further down.
    EXPECT_TRUE(frame.alive);
    EXPECT_EQ(frame.health, std::nullopt);
  }
}

// Values that parse but are not usable movement lines, and lines without content, give success
// with a count of zero and not an error. The last text has the right type and nothing else, so it
// is skipped for its missing members.
TEST(MovementFrames, LinesWithoutFramesGiveNoFrames) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"empty lines only", "\n\r\n\n"},
      {"other values only", "[]\n{}\nnull\n{\"type\":\"remote_character_movement\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto rounds = make_rounds({{1000, 2000}});
    auto pass = run(dir, c.text, rounds);
    ASSERT_TRUE(pass.ok()) << pass.error();
    EXPECT_EQ(pass->kept_frames, 0u);
    EXPECT_TRUE(rounds[0].tracks[0].frames.empty());
  }
}

// The carriage return is part of the line end, so a line holding nothing else counts as empty. The
// last movement line has no line end at all and must still be read, which its frame at 150 ms
// shows.
TEST(MovementFrames, CarriageReturnLineEndsAndEmptyLinesAreRead) {
  ScratchDir dir;
  auto rounds = make_rounds({{1000, 2000}});
  auto pass = run(dir, "\r\n" + movement_line(11, 1000, 0.5, 0.5) + "\r\n\n" + movement_line(11, 1150, 0.5, 0.5),
                  rounds);
  ASSERT_TRUE(pass.ok()) << pass.error();
  EXPECT_EQ(frame_times(rounds[0].tracks[0]), (std::vector<std::int64_t>{0, 150}));
}

// Line numbers start at 1 and include the empty lines: two empty lines and a good one put the
// broken line of the second case at 4. A line of spaces is not empty, so it fails to parse. Text
// that is not UTF-8 is reported as a read error, with a different wording from a parse error.
TEST(MovementFrames, ReadingErrorsNameTheFileAndLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // with "{path}" for the file's path
  } cases[] = {
      {"a line of spaces", movement_line(11, 1000, 0.5, 0.5) + "\n   \n", "{path}:2 不是有效的解析数据："},
      {"empty lines are counted", "\n\r\n" + movement_line(11, 1000, 0.5, 0.5) + "\n{\"type\":\n",
       "{path}:4 不是有效的解析数据："},
      {"two values on a line", "{} {}\n", "{path}:1 不是有效的解析数据："},
      {"not UTF-8", "\n{\"type\":\"\xff\"}\n", "读取 {path} 第 2 行失败："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto rounds = make_rounds({{1000, 2000}});
    auto path = dir.write("movement.ndjson", c.text);
    auto pass = run_both_ways(path, rounds);
    ASSERT_FALSE(pass.ok());
    std::string expected = c.error;
    // The path is only known once the scratch file exists, so it is put in here. The 6 is the
    // length of "{path}". Every case needs that marker, because replace throws when find has found
    // nothing.
    expected.replace(expected.find("{path}"), 6, path_text(path));
    // Only the start is compared, as the rest is the parser's or reader's own description. The
    // check after it makes sure that some description is there.
    EXPECT_EQ(pass.error().substr(0, expected.size()), expected);
    EXPECT_GT(pass.error().size(), expected.size()) << "the reader's description follows";
  }
}

TEST(MovementFrames, MissingFileFails) {
  ScratchDir dir;
  auto rounds = make_rounds({{1000, 2000}});
  // The directory exists but nothing is written to it, so opening the file fails with ENOENT on
  // each of the readings.
  auto path = dir.path() / "movement.ndjson";
  auto pass = run_both_ways(path, rounds);
  ASSERT_FALSE(pass.ok());
  EXPECT_EQ(pass.error(), fill("无法读取 {}：{}", {path_text(path), system_error_text(ENOENT)}));
}

// A line longer than the limit fails with the read error text of its line,
// wherever it lies and however long the blocks are.
TEST(MovementFrames, LineBeyondTheLimitFails) {
  const std::string long_line =
      "{\"type\":\"remote_character_movement\",\"pad\":\"" + std::string(400, 'p') + "\"}";  // 436 bytes
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t line;  // the failing line; 0: no error
  } cases[] = {
      {"first line", long_line + "\n" + movement_line(11, 1000, 0.5, 0.5) + "\n", 1},
      {"after kept samples", ndjson({movement_line(11, 1000, 0.5, 0.5), movement_line(11, 1300, 0.5, 0.5)}) + "\n" +
                                 long_line + "\n", 4},
      {"last line without a line end", ndjson({movement_line(11, 1000, 0.5, 0.5)}) + long_line, 2},
      {"a parse error comes first", "{\n" + long_line + "\n", 0},
      {"at the limit with a carriage return", std::string(long_line, 0, 400) + "\r\n{\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto rounds = make_rounds({{1000, 2000}});
    auto path = dir.write("movement.ndjson", c.text);
    // With a limit of 400 the run of 400 p's alone fills a line, so its other members push it
    // over. In the second case two samples and an empty line come first, which makes the long line
    // number 4.
    auto pass = run_both_ways(path, rounds, {}, 400);
    ASSERT_FALSE(pass.ok());
    if (c.line > 0) {
      EXPECT_EQ(pass.error(), fill("读取 {} 第 {} 行失败：line is longer than 400 bytes",
                                   {path_text(path), std::to_string(c.line)}));
    } else {
      EXPECT_NE(pass.error().find("不是有效的解析数据"), std::string::npos) << pass.error();
    }
  }
}

// A missing track is an error only once a sample would be kept. The first alpha-2 line has no
// position and passes quietly, the one at 1100 fails. The alpha-1 sample at 1500 would be kept if
// it were read, so the single frame at 0 shows that a parallel reading applies nothing beyond the
// failing line.
TEST(MovementFrames, KeptSampleWithoutTrackFails) {
  ScratchDir dir;
  auto rounds = make_rounds({{1000, 2000}}, {"alpha-1", "bravo-1"});
  auto pass = run(dir,
                  ndjson({
                      movement_line(11, 1000, 0.5, 0.5),
                      // alpha-2 has no track, but this sample has no position and is not kept.
                      "{\"type\":\"remote_character_movement\",\"shooter_character_net_guid\":12,\"time_ms\":1000}",
                      movement_line(12, 1100, 0.5, 0.5),
                      movement_line(11, 1500, 0.5, 0.5),
                  }),
                  rounds);
  ASSERT_FALSE(pass.ok());
  EXPECT_EQ(pass.error(), "移动轨迹没有对应玩家");
  // Frames appended before the failure stay; nothing after it is read.
  EXPECT_EQ(frame_times(rounds[0].tracks[0]), (std::vector<std::int64_t>{0}));
}

// ---- The single read against the two steps done one after the other ----

// The frames step as written, with its own read of the file.
Result<std::uint64_t> frames_alone(const std::filesystem::path& path, std::vector<ReplayRound>& rounds) {
  // Maps round index and player to the time of the last kept frame within that round. With the
  // round in the key, a new round finds no entry and its first usable sample is kept.
  std::map<std::pair<std::size_t, std::string>, std::int64_t> last_kept;
  std::uint64_t count = 0;
  Status status = for_each_json_line(path, [&](JsonValue line, std::uint64_t) -> Status {
    if (member_text(line, "type") != "remote_character_movement") return {};
    auto net_id = member_unsigned(line, "shooter_character_net_guid");
    if (!net_id || !test_net_ids().contains(*net_id)) return {};
    const std::string& player = test_net_ids().at(*net_id);
    auto t = member_signed(line, "time_ms");
    if (!t) return {};
    auto index = round_index_at(rounds, *t);
    if (!index) return {};
    ReplayRound& round = rounds[*index];
    std::int64_t time_ms = clamp_round_time(*t - round.start, round.duration_ms);
    auto last = last_kept.find({*index, player});
    // The round end is exempt from the gap. The difference is signed, so a sample earlier than the
    // last kept one gives a negative number and is dropped too.
    if (last != last_kept.end() && time_ms != round.duration_ms && time_ms - last->second < 150) return {};
    auto position = json_member(line, "position");
    if (!position) return {};
    auto point = world_to_map_point(*position, unit_calibration());
    if (!point) return {};
    // Set only after the position has converted, so a line without a usable position does not move
    // the 150 ms window. Set any earlier, such a line would cause the next good sample to be
    // dropped.
    last_kept[{*index, player}] = time_ms;
    PlayerTrack* track = find_track(round.tracks, player);
    if (!track) return make_error("移动轨迹没有对应玩家");
    TrackFrame frame{time_ms, std::round(point->x * 1e6) / 1e6, std::round(point->y * 1e6) / 1e6, true,
                     std::nullopt, std::nullopt};
    if (auto yaw = member_number(line, "yaw")) {
      // The product can overflow to infinity for a huge yaw, and dividing by 1000 does not bring
      // it back. The frame is then kept without a facing.
      double facing = std::round(*yaw * 1000) / 1000;
      if (std::isfinite(facing)) frame.facing_degrees = facing;
    }
    track->frames.push_back(frame);
    ++count;
    return {};
  });
  if (!status.ok()) return std::move(status).take_error();
  return count;
}

// The armour step's own read: every pickup visited for every used line.
Result<std::vector<ArmorPickup>> armor_matching_alone(const std::filesystem::path& path,
                                                      const std::vector<ReplayRound>& rounds,
                                                      const std::vector<ArmorSpawn>& spawns) {
  std::vector<ArmorPickup> pickups = tag_events_with_round(spawns, rounds);
  // The sort is stable, so pickups with equal times keep the order they were tagged in. The test
  // below compares the two lists index by index and depends on that order.
  std::stable_sort(pickups.begin(), pickups.end(), [](auto& a, auto& b) { return a.time < b.time; });
  Status status = for_each_json_line(path, [&](JsonValue line, std::uint64_t) -> Status {
    if (member_text(line, "type") != "remote_character_movement") return {};
    auto net_id = member_unsigned(line, "shooter_character_net_guid");
    if (!net_id || !test_net_ids().contains(*net_id)) return {};
    // Unlike the frames step, this one asks neither for a round nor for a gap to the last kept
    // sample. Lines that give no frame, such as those between rounds or too soon after a kept one,
    // can still be the best match of a pickup.
    auto s = member_signed(line, "time_ms");
    if (!s) return {};
    auto position = json_member(line, "position");
    if (!position) return {};
    auto point = world_to_map_point(*position, unit_calibration());
    if (!point) return {};
    for (ArmorPickup& pickup : pickups) {
      // The larger time comes first, so the distance in time is not negative. A sample exactly 500
      // ms before or after the pickup still counts.
      std::int64_t dt = *s > pickup.time ? *s - pickup.time : pickup.time - *s;
      if (dt > 500) continue;
      double dx = point->x - pickup.x;
      double dy = point->y - pickup.y;
      double d = std::sqrt(dx * dx + dy * dy);
      // Time weighs little against distance: the full 500 ms add 0.001. A sample 100 ms off at
      // distance 0.002 scores 0.0002 + 0.002 = 0.0022 and beats one at the very moment of the
      // pickup at distance 0.004. The pass must compute this the same way, as the scores are
      // compared exactly.
      double score = dt / 500000.0 + d;
      // Only a strictly lower score replaces the candidate, so on a tie the line that comes first
      // in the file wins. A parallel reading therefore has to apply its results in file order.
      if (!pickup.candidate || pickup.score > score) {
        pickup.candidate = test_net_ids().at(*net_id);
        pickup.distance = d;
        pickup.score = score;
      }
    }
    return {};
  });
  if (!status.ok()) return std::move(status).take_error();
  return pickups;
}

// Stands in for the round events between the two steps: sorts the frames and
// marks alpha-2 dead from 600 ms into every round on.
void fake_round_events(std::vector<ReplayRound>& rounds) {
  for (ReplayRound& round : rounds) {
    for (PlayerTrack& track : round.tracks) {
      // Two frames can share a time, for instance at the round end. The stable sort leaves those
      // in the order they were appended, so both ways of building the rounds stay comparable frame
      // by frame.
      std::stable_sort(track.frames.begin(), track.frames.end(),
                       [](const TrackFrame& a, const TrackFrame& b) { return a.time_ms < b.time_ms; });
      if (track.player_id != "alpha-2") continue;
      for (TrackFrame& frame : track.frames) frame.alive = frame.time_ms < 600;
    }
  }
}

// A mixed file: three known characters and a stranger, lines in and between
// rounds and on round ends, unusable lines, twin lines of two players that
// tie on score, and spawns in and out of buy phases. Samples are sparse
// enough that the best match of a spawn can lie anywhere in its window.
std::string mixed_movement(std::vector<ArmorSpawn>& spawns) {
  // The seed is fixed and the standard defines what mt19937 yields. pick takes a remainder instead
  // of using a library distribution, whose results may differ between implementations, so the file
  // is the same everywhere. Each draw depends on those before it: adding or removing one changes
  // all that follows, spawns included.
  std::mt19937 random(20240611);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // 77 is the stranger and is missing from test_net_ids. It stands last so that pick(3) chooses
  // only among the known characters.
  const std::uint64_t characters[] = {11, 12, 21, 77};
  const std::int64_t round_ends[] = {1500, 3000, 4000, 5000};
  std::string text;
  for (int i = 0; i < 1200; ++i) {
    std::uint64_t net_id = characters[pick(4)];
    // Anywhere from -200 to 5550 ms, sometimes exactly on a round end.
    std::int64_t t = 50 * pick(116) - 200;
    // These times are the ends of the round windows in the test below and have to change with
    // them. About one line in 25 is moved onto one.
    if (pick(25) == 0) t = round_ends[pick(4)];
    // Points lie on a grid from 0.5 to 0.548 in steps of 0.002. That is the same order of size as
    // the time part of the score, at most 0.001, so either distance or time can decide a match.
    double map_x = 0.5 + 0.002 * pick(25);
    double map_y = 0.5 + 0.002 * pick(25);
    // The fraction .0625 puts the yaw halfway between two thousandths, so rounding to three
    // decimals is tested on halves, with both signs.
    std::string yaw = pick(2) ? ",\"yaw\":" + std::to_string(pick(720) - 360) + ".0625" : "";
    switch (pick(12)) {
      case 0:
        text += "{\"type\":\"remote_character_movement\",\"shooter_character_net_guid\":" + std::to_string(net_id) +
                ",\"time_ms\":" + std::to_string(t) + "}\n";
        break;
      case 1:
        text += "{\"type\":\"other\",\"time_ms\":" + std::to_string(t) + "}\n";
        break;
      case 2:
        text += "\n[1]\n";
        break;
      case 3:
        text += movement_line(net_id, t, map_x, map_y, yaw) + "\n";
        // Same time and same point as the line before, so both score equally for any pickup. If
        // both characters are known and differ, the line order decides between them.
        text += movement_line(characters[pick(3)], t, map_x, map_y) + "\n";
        break;
      default:
        text += movement_line(net_id, t, map_x, map_y, yaw) + "\n";
    }
  }
  const char* kinds[] = {"regen", "light", "heavy"};
  for (int i = 0; i < 40; ++i) {
    std::string kind = kinds[pick(3)];
    // Spawn times run from -100 to 5800, so some fall before the first round or after the last.
    std::int64_t t = 100 * pick(60) - 100;
    double x = 0.5 + 0.002 * pick(25);
    double y = 0.5 + 0.002 * pick(25);
    spawns.push_back({kind, t, x, y});
  }
  return text;
}

TEST(MovementPass, OneReadGivesWhatTheTwoStepsGiveSeparately) {
  ScratchDir dir;
  std::vector<ArmorSpawn> spawns;
  // mixed_movement also fills `spawns`, so this call has to come before anything that uses them.
  auto path = dir.write("movement.ndjson", mixed_movement(spawns));
  // There are gaps after the first two rounds, while the third ends at 4000 just where the fourth
  // starts. A sample at 4000 fits both, and the two ways must put it into the same one.
  const auto windows = {testing::RoundWindow{500, 1500}, testing::RoundWindow{2000, 3000},
                        testing::RoundWindow{3600, 4000}, testing::RoundWindow{4000, 5000}};

  auto separate = make_rounds(windows);
  auto frames = frames_alone(path, separate);
  ASSERT_TRUE(frames.ok()) << frames.error();
  // Here the deaths and the sorting are in place before the armour is matched, while the single
  // pass below matches before them. Equal results show that the matching does not depend on that
  // order.
  fake_round_events(separate);
  auto matched_alone = armor_matching_alone(path, separate, spawns);
  ASSERT_TRUE(matched_alone.ok()) << matched_alone.error();
  assign_round_armor(separate, *matched_alone);

  auto single = make_rounds(windows);
  auto pass = run_both_ways(path, single, spawns);
  ASSERT_TRUE(pass.ok()) << pass.error();
  fake_round_events(single);
  assign_round_armor(single, pass->armor_pickups);

  EXPECT_EQ(pass->kept_frames, *frames);
  ASSERT_EQ(pass->armor_pickups.size(), matched_alone->size());
  for (std::size_t i = 0; i < matched_alone->size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pass->armor_pickups[i].candidate, (*matched_alone)[i].candidate);
    // Scores and distances must be equal to the last bit, not just close, because a tiny
    // difference could turn a tie into a win for another player.
    EXPECT_EQ(pass->armor_pickups[i].score, (*matched_alone)[i].score);
    EXPECT_EQ(pass->armor_pickups[i].distance, (*matched_alone)[i].distance);
  }
  std::size_t armoured = 0;
  for (std::size_t r = 0; r < single.size(); ++r) {
    SCOPED_TRACE(r);
    for (std::size_t p = 0; p < single[r].tracks.size(); ++p) {
      const auto& one = single[r].tracks[p].frames;
      const auto& two = separate[r].tracks[p].frames;
      // Fatal, because the loop below indexes both lists with the same number.
      ASSERT_EQ(one.size(), two.size());
      for (std::size_t f = 0; f < one.size(); ++f) {
        EXPECT_EQ(one[f].time_ms, two[f].time_ms);
        EXPECT_EQ(one[f].x, two[f].x);
        EXPECT_EQ(one[f].y, two[f].y);
        EXPECT_EQ(one[f].facing_degrees, two[f].facing_degrees);
        EXPECT_EQ(one[f].alive, two[f].alive);
      }
      EXPECT_EQ(single[r].equipment[p].armor, separate[r].equipment[p].armor);
      if (single[r].equipment[p].armor != "none") ++armoured;
    }
  }
  // The file is meant to exercise the rules, not to agree on nothing.
  EXPECT_GT(*frames, 50u);
  EXPECT_GT(armoured, 3u);
}

// The reading and applying threads keep a core of their own: the workers
// take one core less than there are, except that two cores still run two.
TEST(MovementWorkers, OneCoreLessThanThereAre) {
  struct Case {
    std::size_t cores;
    std::size_t workers;
  } cases[] = {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {8, 7}, {9, 8}, {64, kMaxMovementWorkers}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cores) + " cores");
    EXPECT_EQ(movement_workers_for_cores(c.cores), c.workers);
  }
  // A number other than 0 is used as given, whatever the machine has. 0 asks for the number
  // derived from the available cores.
  EXPECT_EQ(movement_workers(5), 5u);
  EXPECT_EQ(movement_workers(0), movement_workers_for_cores(available_cores()));
}

// ---- Serial and parallel reading of whole generated matches ----

namespace fs = std::filesystem;

// The summary and the document's bytes, or the error text, of one conversion.
std::string convert(const fs::path& match_dir, const ConversionOptions& options) {
  auto summary = build_replay_document(match_dir, match_dir / "match.vrf", options);
  if (!summary.ok()) return "error: " + summary.error();
  std::string out;
  serialize_conversion_summary(out, *summary);
  std::ifstream document(summary->output_path, std::ios::binary);
  out += "\n" + std::string(std::istreambuf_iterator<char>(document), std::istreambuf_iterator<char>());
  // Removed after reading so that the next conversion in the same directory starts without it.
  // Otherwise an old document could be mistaken for the output of a later run.
  fs::remove(summary->output_path);
  return out;
}

ConversionOptions with_movement(std::size_t workers, std::size_t block_bytes,
                                std::size_t max_line_bytes = kMaxLineBytes) {
  ConversionOptions options;
  options.movement = {workers, block_bytes, max_line_bytes};
  return options;
}

const std::pair<std::size_t, std::size_t> kParallelConversions[] = {
    {2, kMovementBlockBytes}, {3, 1}, {4, 997}, {8, 64}};

TEST(MovementPaths, SameDocumentOnGeneratedMatches) {
  struct Case {
    MatchSpec spec;
  } cases[] = {
      {{1, "ascent", 24, 6'000, 2'000}},
      {{2, "bind", 13, 3'000, 500}},
      {{3, "split", 1, 400, 100}},
      {{4, "haven", 40, 8'000, 1'500}},
      {{5, "lotus", 16, 5'000, 4'000}},
      {{6, "summit", 20, 4'000, 10'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.spec.seed) + " on " + c.spec.map_id);
    ScratchDir dir;
    ASSERT_TRUE(generate_match(c.spec, dir.path(), dir.path() / "match.vrf").ok());
    const std::string serial = convert(dir.path(), with_movement(1, kMovementBlockBytes));
    ASSERT_FALSE(serial.starts_with("error")) << serial;
    EXPECT_EQ(serial.find("\"frames\":0,"), std::string::npos) << "a match without frames proves little";
    for (auto [workers, block_bytes] : kParallelConversions) {
      SCOPED_TRACE("workers " + std::to_string(workers) + ", blocks of " + std::to_string(block_bytes));
      // Summary and document are compared as one string, so any difference in bytes fails, even
      // one that would parse to the same values.
      EXPECT_EQ(convert(dir.path(), with_movement(workers, block_bytes)), serial);
    }
  }
}

// The movement file cut into lines, each with its line end.
std::vector<std::string> lines_of(const std::string& text) {
  // Joining the pieces gives the text back unchanged, which the damage test needs when it rebuilds
  // the file. "a\nb" becomes "a\n" and "b", and a text ending in a line end does not get an extra
  // empty line.
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Line numbers start at 1 as in the error texts, so line n is element n - 1 of what lines_of
// returns.
struct BlockEdge {
  std::uint64_t first_line;  // the block's first line
  std::uint64_t last_line;   // its last whole line
  std::size_t begin;         // the file offset of its first byte
};

// Where the block reader cuts the file for blocks of `block_bytes`.
std::vector<BlockEdge> block_edges(const fs::path& path, std::size_t block_bytes) {
  std::vector<BlockEdge> edges;
  auto reader = LineBlockReader::open(path, block_bytes);
  EXPECT_TRUE(reader.ok());
  LineBlock block;
  std::size_t offset = 0;
  // The block marked last still holds data to record, so the test for it comes after the body. One
  // LineBlock is reused for all reads, which is why its bytes are counted before the next fill.
  do {
    reader->fill(block);
    // Whole lines are counted by their line ends. A last line without one would be missed; the
    // test checks that the final count equals the number of lines.
    std::uint64_t lines = static_cast<std::uint64_t>(std::count(block.data.get(), block.data.get() + block.size, '\n'));
    edges.push_back({block.first_line, block.first_line + lines - 1, offset});
    // Blocks follow one another without gap or overlap, so the sum of the sizes so far is the
    // offset of the next one.
    offset += block.size;
  } while (!block.last);
  return edges;
}

// A line that fails at a chosen place gives the serial path's error, with
// its line number, on every parallel reading: a line longer than a block,
// the last line of a block, the first line of a block (cut by the read
// before it, so spread over two reads), the file's last line; damaged so
// that it does not parse, is not UTF-8, holds only blanks, or is longer
// than the length limit.
TEST(MovementPaths, FirstErrorIsTheSerialOne) {
  ScratchDir dir;
  ASSERT_TRUE(generate_match({7, "pearl", 12, 3'000, 1'000}, dir.path(), dir.path() / "match.vrf").ok());
  const fs::path movement = dir.path() / "movement.ndjson";
  constexpr std::size_t kBlock = 1000;  // longer than any generated line
  // A valid first line longer than a block makes the first block grow.
  const std::string base = "{\"long\":\"" + std::string(1500, 'l') + "\"}\n" + read_file(movement);
  // The stream is a temporary, so it is closed and its data flushed at the end of this statement,
  // before block_edges opens the file.
  std::ofstream(movement, std::ios::binary | std::ios::trunc) << base;
  const std::vector<std::string> lines = lines_of(base);
  const std::vector<BlockEdge> edges = block_edges(movement, kBlock);
  // Blocks 12, 13 and 30 are picked below, so the match must be large enough to give them.
  ASSERT_GT(edges.size(), 40u);
  ASSERT_EQ(edges.back().last_line, lines.size());

  const BlockEdge& edge = edges[12];
  const std::uint64_t last_of_block = edge.last_line;
  const std::uint64_t first_of_next_block = edges[13].first_line;
  // The read of block 12 ended inside the first line of block 13.
  ASSERT_GT(edge.begin + kBlock, edges[13].begin);
  const std::uint64_t late_line = edges[30].first_line + 1;
  const std::uint64_t last_line = lines.size();

  // Each damage but the last keeps the line's length, so the blocks stay where they were.
  auto parse_damage = [](std::string line) {
    // The opening brace becomes a character no JSON value can start with.
    line.at(0) = '#';
    return line;
  };
  auto utf8_damage = [](std::string line) {
    // The byte 0xff occurs nowhere in valid UTF-8. Position 2 lies inside the first key, so only
    // the encoding is damaged; at() throws if the line is too short for it.
    line.at(2) = '\xff';
    return line;
  };
  auto blank_damage = [](std::string line) {
    bool newline = line.ends_with('\n');
    // `newline` counts as 1 or 0, so the blanks and the line end together are as long as the old
    // line. Since only empty lines are skipped, a line of blanks has to fail.
    return std::string(line.size() - newline, ' ') + (newline ? "\n" : "");
  };
  auto too_long = [](std::string line) {
    bool newline = line.ends_with('\n');
    // Valid JSON, so its length is the only thing wrong: the 2500 p's alone exceed the limit of
    // 2000. The long first line, about 1500 bytes, stays below that limit and fails only where it
    // is the damaged one.
    return "{\"pad\":\"" + std::string(2500, 'p') + "\"}" + (newline ? "\n" : "");
  };
  struct Damage {
    const char* name;
    std::function<std::string(std::string)> damage;
    std::size_t max_line_bytes;
  } damages[] = {
      {"parse error", parse_damage, kMaxLineBytes},
      {"invalid UTF-8", utf8_damage, kMaxLineBytes},
      {"blanks only", blank_damage, kMaxLineBytes},
      {"beyond the length limit", too_long, 2000},
  };
  for (const Damage& damage : damages) {
    for (std::uint64_t line : {std::uint64_t{1}, std::uint64_t{2}, last_of_block, first_of_next_block, late_line,
                               last_line}) {
      SCOPED_TRACE(std::string(damage.name) + " on line " + std::to_string(line));
      std::string text;
      // Precisely one line is damaged, each time starting from the undamaged lines, so the errors
      // of earlier turns do not pile up.
      for (std::size_t i = 0; i < lines.size(); ++i) text += i + 1 == line ? damage.damage(lines[i]) : lines[i];
      std::ofstream(movement, std::ios::binary | std::ios::trunc) << text;

      const std::string serial = convert(dir.path(), with_movement(1, kMovementBlockBytes, damage.max_line_bytes));
      const std::string number = std::to_string(line);
      EXPECT_TRUE(serial.find(":" + number + " 不是有效的解析数据") != std::string::npos ||
                  serial.find(" 第 " + number + " 行失败") != std::string::npos)
          << serial;
      // Blocks of kBlock bytes are cut where block_edges found them, so the chosen lines really
      // lie at block edges there, except when too_long shifts what follows. The sizes 1 and 333
      // move the edges to other places.
      for (auto [workers, block_bytes] : {std::pair<std::size_t, std::size_t>{4, kBlock}, {3, 1}, {2, 333}}) {
        SCOPED_TRACE("workers " + std::to_string(workers) + ", blocks of " + std::to_string(block_bytes));
        EXPECT_EQ(convert(dir.path(), with_movement(workers, block_bytes, damage.max_line_bytes)), serial);
      }
    }
  }
}

}  // namespace
}  // namespace korvane
