/*
 * Checks how round results and the event model's times are joined into replay rounds. A result
 * entry gives the number, winner and result text, while the entry's index selects the start and
 * end from the model. Collecting the rounds applies this to each entry and adds one empty track
 * and one equipment record per player, in player order. Differences of times saturate instead of
 * overflowing, and a round's duration is never below one.
 */
#include "replay_converter/rounds.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace {

// The two extremes give differences that do not fit in 64 signed bits.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The id also serves as the display name; agent and side are the same for each player, since these
// tests compare ids only.
std::vector<ReplayPlayer> players_named(const std::vector<std::string>& ids) {
  std::vector<ReplayPlayer> players;
  for (const std::string& id : ids) players.push_back(ReplayPlayer{id, id, "jett", "attack"});
  return players;
}

// Leaves the list of round ends empty, so the single round, at index 0, has to end at the match
// end.
EventModel window(std::int64_t start, std::int64_t end) {
  EventModel model;
  model.round_starts = {start};
  model.match_end = end;
  return model;
}

// Rows come in pairs around the limits. For example -1 - kMin is exactly kMax and needs no
// saturation, while 0 - kMin is one more and is held at kMax. Likewise -1 - kMax is exactly kMin,
// and -2 - kMax is held there.
TEST(SaturatingDifference, Table) {
  struct Case {
    std::int64_t later, earlier, difference;
  } cases[] = {
      {5, 3, 2},          {3, 5, -2},       {kMax, 0, kMax},  {kMax, -1, kMax},
      {kMax, kMin, kMax}, {0, kMin, kMax},  {-1, kMin, kMax}, {kMin, kMax, kMin},
      {-2, kMax, kMin},   {-1, kMax, kMin}, {kMin, 1, kMin},  {kMin, 0, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.later) + " - " + std::to_string(c.earlier));
    EXPECT_EQ(saturating_difference(c.later, c.earlier), c.difference);
  }
}

// Alpha attacks up to round 12 and bravo from 13 on, with no further swap at 25. The winner is
// matched exactly, so "red", "BLUE" and "Red " with its trailing space give none, and "Blue" means
// bravo whichever side attacks. Known result codes are translated, and others, the empty one
// included, pass through unchanged. The largest unsigned 64-bit number must appear in the id
// without turning negative.
TEST(BuildRoundEntry, NumberWinnerAndResult) {
  struct Case {
    RoundResultEntry entry;
    const char* id;
    const char* attacking;
    std::optional<std::string> winner;
    const char* result;
  } cases[] = {
      {{"Red", "elimination", 1, 0}, "round-1", "alpha", "alpha", "全员淘汰"},
      {{"Blue", "defuse", 12, 0}, "round-12", "alpha", "bravo", "拆除爆能器"},
      {{"red", "detonate", 13, 0}, "round-13", "bravo", std::nullopt, "爆能器引爆"},
      {{"BLUE", "surrendered", 25, 0}, "round-25", "bravo", std::nullopt, "投降"},
      {{"", "time_expired", 0, 0}, "round-0", "alpha", std::nullopt, "时间耗尽"},
      {{"Green", "Elimination", 14, 0}, "round-14", "bravo", std::nullopt, "Elimination"},
      {{"Red ", "", 2, 0}, "round-2", "alpha", std::nullopt, ""},
      {{"Blue", "bomb_defused", 18446744073709551615u, 0},
       "round-18446744073709551615",
       "bravo",
       "bravo",
       "bomb_defused"},
  };
  // The window is the same for all cases, as none of the checked fields depends on it.
  const EventModel model = window(1000, 2000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ReplayRound round = build_round_entry(c.entry, 0, model, {});
    EXPECT_EQ(round.id, c.id);
    EXPECT_EQ(round.number, c.entry.number);
    EXPECT_EQ(round.attacking_team, c.attacking);
    EXPECT_EQ(round.winner, c.winner);
    EXPECT_EQ(round.result, c.result);
    EXPECT_TRUE(round.events.empty());
  }
}

TEST(BuildRoundEntry, DurationIsAtLeastOne) {
  struct Case {
    std::int64_t start, end, duration;
  } cases[] = {
      {5000, 5000, 1},      {5000, 4000, 1},    {5000, 5001, 1}, {5000, 5002, 2},
      {5000, 95000, 90000}, {kMin, kMax, kMax}, {kMax, kMin, 1}, {-10, 10, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    ReplayRound round =
        build_round_entry(RoundResultEntry{"", "", 1, 0}, 0, window(c.start, c.end), {});
    EXPECT_EQ(round.start, c.start);
    EXPECT_EQ(round.end, c.end);
    EXPECT_EQ(round.duration_ms, c.duration);
  }
}

TEST(CollectRounds, WindowsTracksAndEquipment) {
  EventModel model;
  model.round_starts = {1000, 50000, 120000};
  // One end fewer than there are starts, so the third round takes the match end: 190000 - 120000 =
  // 70000.
  model.end_round_times = {40000, 110000};
  model.match_end = 190000;
  // The entries' last values, 41000 and 111000, differ from the model's round ends on purpose: the
  // windows below must come from the model.
  const std::vector<RoundResultEntry> entries = {
      {"Red", "elimination", 1, 41000}, {"Blue", "defuse", 2, 111000}, {"Red", "detonate", 3, 0}};
  const auto players = players_named({"alpha-1", "alpha-2", "bravo-1"});

  std::vector<ReplayRound> rounds = collect_rounds(entries, model, players);

  ASSERT_EQ(rounds.size(), 3u);
  const std::int64_t windows[][3] = {
      {1000, 40000, 39000}, {50000, 110000, 60000}, {120000, 190000, 70000}};
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    SCOPED_TRACE(i);
    const ReplayRound& round = rounds[i];
    EXPECT_EQ(round.number, i + 1);
    EXPECT_EQ(round.start, windows[i][0]);
    EXPECT_EQ(round.end, windows[i][1]);
    EXPECT_EQ(round.duration_ms, windows[i][2]);
    // The sizes are asserted, not just expected, because the loop below indexes both vectors by
    // player.
    ASSERT_EQ(round.tracks.size(), players.size());
    ASSERT_EQ(round.equipment.size(), players.size());
    for (std::size_t p = 0; p < players.size(); ++p) {
      EXPECT_EQ(round.tracks[p].player_id, players[p].id);
      EXPECT_TRUE(round.tracks[p].frames.empty());
      EXPECT_EQ(round.equipment[p].player_id, players[p].id);
      EXPECT_EQ(round.equipment[p].armor, "none");
    }
    EXPECT_TRUE(round.events.empty());
  }
}

// Rounds come from the result entries alone; a match end and a player do not create one.
TEST(CollectRounds, NoEntriesNoRounds) {
  EventModel model;
  model.match_end = 5000;
  EXPECT_TRUE(collect_rounds({}, model, players_named({"alpha-1"})).empty());
}

// Slots are matched to players by position, so the order must be kept as well as the count.
TEST(PlayerSlots, OnePerPlayerInOrder) {
  const auto players = players_named({"alpha-1", "alpha-2", "alpha-3", "alpha-4", "alpha-5",
                                      "bravo-1", "bravo-2", "bravo-3", "bravo-4", "bravo-5"});
  std::vector<PlayerTrack> tracks = empty_player_slots(players);
  std::vector<RoundEquipment> equipment = initial_round_equipment(players);
  ASSERT_EQ(tracks.size(), 10u);
  ASSERT_EQ(equipment.size(), 10u);
  for (std::size_t i = 0; i < players.size(); ++i) {
    SCOPED_TRACE(players[i].id);
    EXPECT_EQ(tracks[i].player_id, players[i].id);
    EXPECT_TRUE(tracks[i].frames.empty());
    EXPECT_EQ(equipment[i].player_id, players[i].id);
    EXPECT_EQ(equipment[i].armor, "none");
  }
  EXPECT_TRUE(empty_player_slots({}).empty());
  EXPECT_TRUE(initial_round_equipment({}).empty());
}

}  // namespace
}  // namespace korvane
