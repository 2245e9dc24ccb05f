/*
 * Takes armour spawns through the steps that turn them into each player's armour per round. Spawns
 * in a buy phase are tagged with the round and sorted by time, the movement pass names the player
 * whose sample lies nearest, and assign_round_armor writes the outcome into the rounds' equipment.
 * The steps are checked alone first and then chained, run_movement_pass before assign_round_armor,
 * since the second needs the candidates the first finds. Where a call changes the rounds, they are
 * built anew for every case.
 */
#include "replay_converter/armor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "replay_converter/movement_fixture.h"
#include "replay_converter/movement_frames.h"
#include "replay_converter/scratch_dir.h"
#include "replay_converter/text.h"

namespace korvane {
namespace {

using testing::make_rounds;
using testing::movement_line;
using testing::ndjson;
using testing::ScratchDir;
using testing::test_net_ids;
using testing::unit_calibration;

// A spawn belongs to a round when it comes after the end of the round before and not after the
// round's own start; for the first round the lower limit is 0, itself excluded. So 120000 is
// dropped, 120001 opens the buy phase of index 1 and 150000 is the last time in it. After the last
// end no start is ahead, so nothing is tagged.
TEST(TagEventsWithRound, BuyPhases) {
  const auto two_rounds = make_rounds({{45000, 120000}, {150000, 200000}});
  const auto one_round = make_rounds({{45000, 120000}});
  struct Case {
    const char* name;
    const std::vector<ReplayRound>* rounds;
    std::int64_t time;
    std::optional<std::size_t> round_index;
  } cases[] = {
      {"time 0", &two_rounds, 0, std::nullopt},
      {"negative time", &two_rounds, -5, std::nullopt},
      {"first millisecond", &two_rounds, 1, 0},
      {"at round 1 start", &two_rounds, 45000, 0},
      {"inside round 1", &two_rounds, 45001, std::nullopt},
      {"at round 1 end", &two_rounds, 120000, std::nullopt},
      {"just after round 1 end", &two_rounds, 120001, 1},
      {"at round 2 start", &two_rounds, 150000, 1},
      {"inside round 2", &two_rounds, 150001, std::nullopt},
      {"after the last end", &two_rounds, 200001, std::nullopt},
      {"single round, at its start", &one_round, 45000, 0},
      {"single round, inside it", &one_round, 45001, std::nullopt},
      {"single round, after its end", &one_round, 130000, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pickups = tag_events_with_round({{"light", c.time, 0.25, 0.75}}, *c.rounds);
    if (!c.round_index) {
      EXPECT_TRUE(pickups.empty());
      continue;
    }
    ASSERT_EQ(pickups.size(), 1u);
    EXPECT_EQ(pickups[0].round_index, *c.round_index);
    EXPECT_EQ(pickups[0].kind, "light");
    EXPECT_EQ(pickups[0].time, c.time);
    EXPECT_EQ(pickups[0].x, 0.25);
    EXPECT_EQ(pickups[0].y, 0.75);
    EXPECT_EQ(pickups[0].candidate, std::nullopt);
  }
  EXPECT_TRUE(tag_events_with_round({{"heavy", 100, 0.5, 0.5}}, {}).empty());
}

// The two spawns at 140000 are the point: heavy is listed before regen and has to stay there,
// which an unstable sort would not promise. 50000 lies inside round 1 and drops out, leaving four
// of five.
TEST(ArmorPickupsByTime, SortsStablyByTime) {
  auto rounds = make_rounds({{45000, 120000}, {150000, 200000}});
  std::vector<ArmorSpawn> spawns = {
      {"heavy", 140000, 0, 0}, {"light", 40000, 0, 0}, {"regen", 140000, 0, 0}, {"light", 50000, 0, 0},
      {"regen", 30000, 0, 0},
  };
  // Tagging alone keeps the order of the input, so heavy at 140000 still leads; ordering by time
  // is the added work of armor_pickups_by_time.
  auto tagged = tag_events_with_round(spawns, rounds);
  ASSERT_EQ(tagged.size(), 4u);
  EXPECT_EQ(tagged[0].kind, "heavy");  // spawn order, the one inside round 1 dropped
  auto sorted = armor_pickups_by_time(spawns, rounds);
  ASSERT_EQ(sorted.size(), 4u);
  std::vector<std::pair<std::int64_t, std::string>> order;
  for (const auto& pickup : sorted) order.emplace_back(pickup.time, pickup.kind);
  EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::string>>{
                       {30000, "regen"}, {40000, "light"}, {140000, "heavy"}, {140000, "regen"}}));
}

// The window runs from 500 ms before the sample to 500 ms after it, and equal times are all kept.
// For -100 it is -600 to 400, which takes 300 and leaves 401.
TEST(PickupsNear, FindsTheWindowOfBothEndsIncluded) {
  // At these ends of the range, time - 500 or time + 500 does not fit a signed 64-bit integer, and
  // the overflow would be undefined behaviour. The window has to stop at the limit instead: for
  // kMax it runs from kMax - 500 to kMax.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    // Ascending, as armor_pickups_by_time would deliver them.
    std::vector<std::int64_t> pickup_times;
    std::int64_t time;
    std::vector<std::int64_t> near;
  } cases[] = {
      {"500 ms on both sides", {100, 59499, 59500, 60000, 60000, 60500, 60501}, 60000, {59500, 60000, 60000, 60500}},
      {"nothing near", {100, 70000}, 60000, {}},
      {"no pickups", {}, 60000, {}},
      {"lowest time does not overflow", {1, 300}, kMin, {}},
      {"highest time does not overflow", {kMax - 501, kMax - 500, kMax}, kMax, {kMax - 500, kMax}},
      {"negative sample time", {1, 300, 401}, -100, {1, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ArmorPickup> pickups;
    for (std::int64_t t : c.pickup_times) {
      pickups.emplace_back();
      pickups.back().time = t;
    }
    std::vector<std::int64_t> near;
    for (const ArmorPickup& pickup : pickups_near(pickups, c.time)) near.push_back(pickup.time);
    EXPECT_EQ(near, c.near);
  }
}

// A spawn before round 1 (which starts at 60100) matched against a few
// movement lines read by the movement pass, then applied.
TEST(ArmorMatching, NearestSampleInTimeAndPlace) {
  // Two limits work apart from each other: a sample must lie within 500 ms to become the
  // candidate, and within 0.03 for the armour to be handed out. So a case states candidate and
  // armour separately; at 0.0301 alpha-1 is the candidate and still gets none.
  struct Case {
    const char* name;
    ArmorSpawn spawn;
    // Kept in file order, because that order settles ties: with equal scores the line read first
    // keeps the match, even against a later one with a lower character id.
    std::vector<std::string> lines;
    std::optional<std::string> candidate;
    std::vector<std::string> armor;  // round 1: alpha-1, alpha-2, bravo-1
  };
  // A little distance outweighs much time inside the window: 0.519 is 0.019 from the spawn and
  // wins at 400 ms over 0.52, which is 0.02 away at 0 ms. In the thinning case the sample at 0.9
  // is far beyond 0.03, so the armour can only come from the second one, 50 ms later.
  const std::vector<Case> cases = {
      {"500 ms after", {"heavy", 60000, 0.5, 0.5}, {movement_line(11, 60500, 0.5, 0.5)}, "alpha-1",
       {"heavy", "none", "none"}},
      {"501 ms after", {"heavy", 60000, 0.5, 0.5}, {movement_line(11, 60501, 0.5, 0.5)}, std::nullopt,
       {"none", "none", "none"}},
      {"500 ms before", {"heavy", 60000, 0.5, 0.5}, {movement_line(11, 59500, 0.5, 0.5)}, "alpha-1",
       {"heavy", "none", "none"}},
      {"501 ms before", {"heavy", 60000, 0.5, 0.5}, {movement_line(11, 59499, 0.5, 0.5)}, std::nullopt,
       {"none", "none", "none"}},
      {"equal scores: the first line stays",
       {"light", 60000, 0.5, 0.5},
       {movement_line(12, 60000, 0.5, 0.51), movement_line(11, 60000, 0.5, 0.51)},
       "alpha-2",
       {"none", "light", "none"}},
      {"equal scores on both sides in time: the first line stays",
       {"light", 60000, 0.5, 0.5},
       {movement_line(21, 60100, 0.5, 0.5), movement_line(11, 59900, 0.5, 0.5)},
       "bravo-1",
       {"none", "none", "light"}},
      {"0.019 at 60400 beats 0.02 at 60000",
       {"heavy", 60000, 0.5, 0.5},
       {movement_line(11, 60000, 0.52, 0.5), movement_line(12, 60400, 0.519, 0.5)},
       "alpha-2",
       {"none", "heavy", "none"}},
      {"the same in the other file order",
       {"heavy", 60000, 0.5, 0.5},
       {movement_line(12, 60400, 0.519, 0.5), movement_line(11, 60000, 0.52, 0.5)},
       "alpha-2",
       {"none", "heavy", "none"}},
      {"0.03 away applies", {"regen", 60000, 0.22, 0.5}, {movement_line(11, 60000, 0.25, 0.5)}, "alpha-1",
       {"regen", "none", "none"}},
      {"0.0301 away is matched but does not apply",
       {"regen", 60000, 0.22, 0.5},
       {movement_line(11, 60000, 0.2501, 0.5)},
       "alpha-1",
       {"none", "none", "none"}},
      {"a sample thinned out of the frames still matches",
       {"heavy", 60000, 0.5, 0.5},
       {movement_line(11, 60100, 0.9, 0.9), movement_line(11, 60150, 0.5, 0.5)},
       "alpha-1",
       {"heavy", "none", "none"}},
      {"a negative time is used as it is", {"light", 300, 0.5, 0.5}, {movement_line(12, -100, 0.5, 0.5)}, "alpha-2",
       {"none", "light", "none"}},
      {"no position",
       {"heavy", 60000, 0.5, 0.5},
       {"{\"type\":\"remote_character_movement\",\"shooter_character_net_guid\":11,\"time_ms\":60000}"},
       std::nullopt,
       {"none", "none", "none"}},
      {"unknown character", {"heavy", 60000, 0.5, 0.5}, {movement_line(99, 60000, 0.5, 0.5)}, std::nullopt,
       {"none", "none", "none"}},
      {"time with a fraction",
       {"heavy", 60000, 0.5, 0.5},
       {"{\"type\":\"remote_character_movement\",\"shooter_character_net_guid\":11,\"time_ms\":60000.5,"
        "\"position\":{\"x\":0.5,\"y\":0.5}}"},
       std::nullopt,
       {"none", "none", "none"}},
      {"a spawn inside a round is no pickup", {"heavy", 61000, 0.5, 0.5}, {movement_line(11, 61000, 0.5, 0.5)},
       std::nullopt, {"none", "none", "none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // Built for each case, since assign_round_armor writes into them and armour from one case
    // would show up in the next.
    auto rounds = make_rounds({{60100, 100000}, {130000, 200000}});
    std::string text;
    for (const std::string& line : c.lines) text += line + "\n";
    auto pass = run_movement_pass(dir.write("movement.ndjson", text), rounds, test_net_ids(), unit_calibration(),
                                  {c.spawn});
    ASSERT_TRUE(pass.ok()) << pass.error();
    std::optional<std::string> candidate;
    // Empty stands for two outcomes here: no pickup at all, as for the spawn at 61000, and a
    // pickup that no usable sample matched.
    if (!pass->armor_pickups.empty()) candidate = pass->armor_pickups[0].candidate;
    EXPECT_EQ(candidate, c.candidate);
    assign_round_armor(rounds, pass->armor_pickups);
    std::vector<std::string> armor;
    for (const RoundEquipment& entry : rounds[0].equipment) armor.push_back(entry.armor);
    EXPECT_EQ(armor, c.armor);
  }
}

TEST(CollectPreviousArmor, LaterEntryOfAPlayerWins) {
  auto armor = collect_previous_armor({{"alpha-1", "light"}, {"alpha-2", "heavy"}, {"alpha-1", "regen"}});
  EXPECT_EQ(armor, (std::unordered_map<std::string, std::string>{{"alpha-1", "regen"}, {"alpha-2", "heavy"}}));
}

// Frames before the last do not matter: alpha-1 lives at 0 and is dead at 10, which counts as
// dead. A track without frames still gets an entry, with false, so its player carries nothing
// over.
TEST(AliveAtRoundEnd, LastFrameCounts) {
  auto frame = [](std::int64_t t, bool alive) { return TrackFrame{t, 0.5, 0.5, alive, std::nullopt, std::nullopt}; };
  auto alive = alive_at_round_end({
      {"alpha-1", {frame(0, true), frame(10, false)}},
      {"alpha-2", {frame(0, false), frame(10, true)}},
      {"bravo-1", {}},
  });
  EXPECT_EQ(alive, (std::unordered_map<std::string, bool>{{"alpha-1", false}, {"alpha-2", true}, {"bravo-1", false}}));
}

// Three rounds; every track holds two living frames unless a case says otherwise.
TEST(AssignRoundArmor, CarryOverThenPickups) {
  // How a track ends. kRevived makes the first frame dead and leaves the last one living, which
  // must count as alive; kNoFrames counts as dead.
  enum class End { kAlive, kDead, kRevived, kNoFrames };
  struct TrackEnd {
    std::size_t round;
    std::string player;
    End end;
  };
  // The default distance of 0.01 is well under the 0.03 limit, so a case gives a distance only
  // when the limit is its subject.
  auto pickup = [](std::size_t round, std::optional<std::string> candidate, std::string kind, std::int64_t time,
                   double distance = 0.01) {
    ArmorPickup p;
    p.kind = std::move(kind);
    p.candidate = std::move(candidate);
    p.distance = distance;
    p.round_index = round;
    p.time = time;
    return p;
  };
  using Armor = std::vector<std::vector<std::string>>;  // [round][alpha-1, alpha-2, bravo-1]
  // A round starts with the armour of those alive at the end of the round before, then its own
  // pickups replace that in order of time. If alpha-1 takes heavy in the first round and is dead
  // at the end of the second, the rows read heavy, heavy, none. Light replaces a carried heavy, so
  // the later pickup counts and not the stronger armour.
  struct Case {
    const char* name;
    std::vector<ArmorPickup> pickups;  // by time
    std::vector<TrackEnd> ends;
    Armor armor;
  } cases[] = {
      {"nothing to give", {}, {}, {{"none", "none", "none"}, {"none", "none", "none"}, {"none", "none", "none"}}},
      {"kept while alive", {pickup(0, "alpha-1", "heavy", 10)}, {},
       {{"heavy", "none", "none"}, {"heavy", "none", "none"}, {"heavy", "none", "none"}}},
      {"lost when dead at the round end",
       {pickup(0, "alpha-1", "heavy", 10)},
       {{1, "alpha-1", End::kDead}},
       {{"heavy", "none", "none"}, {"heavy", "none", "none"}, {"none", "none", "none"}}},
      {"kept when revived before the round end",
       {pickup(0, "alpha-1", "heavy", 10)},
       {{1, "alpha-1", End::kRevived}},
       {{"heavy", "none", "none"}, {"heavy", "none", "none"}, {"heavy", "none", "none"}}},
      {"lost without frames",
       {pickup(0, "alpha-1", "heavy", 10)},
       {{0, "alpha-1", End::kNoFrames}},
       {{"heavy", "none", "none"}, {"none", "none", "none"}, {"none", "none", "none"}}},
      {"light then heavy gives heavy",
       {pickup(1, "alpha-2", "light", 20), pickup(1, "alpha-2", "heavy", 21)},
       {},
       {{"none", "none", "none"}, {"none", "heavy", "none"}, {"none", "heavy", "none"}}},
      {"a pickup replaces the carried armour",
       {pickup(0, "bravo-1", "heavy", 10), pickup(1, "bravo-1", "light", 20)},
       {},
       {{"none", "none", "heavy"}, {"none", "none", "light"}, {"none", "none", "light"}}},
      {"0.03 away applies",
       {pickup(0, "bravo-1", "heavy", 10), pickup(1, "bravo-1", "light", 20, 0.03)},
       {},
       {{"none", "none", "heavy"}, {"none", "none", "light"}, {"none", "none", "light"}}},
      {"0.0301 away keeps the carried armour",
       {pickup(0, "bravo-1", "heavy", 10), pickup(1, "bravo-1", "light", 20, 0.0301)},
       {},
       {{"none", "none", "heavy"}, {"none", "none", "heavy"}, {"none", "none", "heavy"}}},
      {"no candidate", {pickup(0, std::nullopt, "heavy", 10)}, {},
       {{"none", "none", "none"}, {"none", "none", "none"}, {"none", "none", "none"}}},
      {"candidate without an equipment entry", {pickup(0, "bravo-5", "heavy", 10)}, {},
       {{"none", "none", "none"}, {"none", "none", "none"}, {"none", "none", "none"}}},
      {"a pickup counts only in its own round", {pickup(2, "alpha-2", "regen", 30)}, {},
       {{"none", "none", "none"}, {"none", "none", "none"}, {"none", "regen", "none"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rounds = make_rounds({{1000, 2000}, {3000, 4000}, {5000, 6000}});
    for (ReplayRound& round : rounds) {
      for (PlayerTrack& track : round.tracks) {
        // An empty track counts as dead, so without these frames nothing would be carried over and
        // the cases about keeping armour would fail.
        track.frames = {{0, 0.5, 0.5, true, std::nullopt, std::nullopt},
                        {1000, 0.5, 0.5, true, std::nullopt, std::nullopt}};
      }
    }
    for (const TrackEnd& end : c.ends) {
      // The pointer is used without a check, so a case may only name a player who has a track in
      // that round.
      auto& frames = find_track(rounds[end.round].tracks, end.player)->frames;
      if (end.end == End::kDead) frames.back().alive = false;
      if (end.end == End::kRevived) frames.front().alive = false;
      if (end.end == End::kNoFrames) frames.clear();
    }
    assign_round_armor(rounds, c.pickups);
    Armor armor;
    for (const ReplayRound& round : rounds) {
      armor.emplace_back();
      for (const RoundEquipment& entry : round.equipment) armor.back().push_back(entry.armor);
    }
    EXPECT_EQ(armor, c.armor);
  }
}

// Pickups come from the spawns and not from the file, so one exists even with no line to read; it
// just has no candidate. The spawn at 500 is before the start at 1000 and so belongs to round 1.
TEST(ArmorReading, EmptyMovementFileStillCarriesOver) {
  ScratchDir dir;
  auto rounds = make_rounds({{1000, 2000}, {3000, 4000}});
  auto pass = run_movement_pass(dir.write("movement.ndjson", ""), rounds, test_net_ids(), unit_calibration(),
                                {{"heavy", 500, 0.5, 0.5}});
  ASSERT_TRUE(pass.ok()) << pass.error();
  ASSERT_EQ(pass->armor_pickups.size(), 1u);
  EXPECT_EQ(pass->armor_pickups[0].candidate, std::nullopt);
  // What the round events leave for a player who lived through round 1 with armour.
  rounds[0].equipment[0].armor = "heavy";
  // Makes the player's last frame a living one, which the carry-over asks for. Track 0 and
  // equipment entry 0 have to be the same player for this to work.
  rounds[0].tracks[0].frames.push_back({900, 0.5, 0.5, true, std::nullopt, std::nullopt});
  assign_round_armor(rounds, pass->armor_pickups);
  EXPECT_EQ(rounds[1].equipment[0].armor, "heavy");
  EXPECT_EQ(rounds[1].equipment[1].armor, "none");
}

// With no spawns, and in one case no rounds either, the pass has nothing to match, yet it must
// still parse the lines and refuse a broken file.
TEST(ArmorReading, MalformedLineFailsWithoutAnySpawn) {
  struct Case {
    const char* name;
    std::vector<ReplayRound> rounds;
  } cases[] = {
      {"with rounds", make_rounds({{1000, 2000}})},
      {"without rounds", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto path = dir.write("movement.ndjson", ndjson({movement_line(11, 500, 0.5, 0.5), "{\"time_ms\":"}));
    auto pass = run_movement_pass(path, c.rounds, test_net_ids(), unit_calibration(), {});
    ASSERT_FALSE(pass.ok());
    std::string expected = path_text(path) + ":2 不是有效的解析数据：";
    EXPECT_EQ(pass.error().substr(0, expected.size()), expected);
  }
}

}  // namespace
}  // namespace korvane
