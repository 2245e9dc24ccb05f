/*
 * Checks the lookup of the round that holds a replay time, the clamping of a time to a round's
 * length and the search for a player's track. One helper turns start and end pairs into rounds,
 * which go both to the plain search and to a locator built over the same rounds, and the two must
 * agree. Both ends of a window belong to its round, and a time in a gap or outside the rounds has
 * none.
 */
#include "replay_converter/round_time.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Sets only the window of each round and leaves the other fields at their defaults.
std::vector<ReplayRound> rounds_at(std::vector<std::pair<std::int64_t, std::int64_t>> windows) {
  std::vector<ReplayRound> rounds;
  for (auto [start, end] : windows) {
    ReplayRound round;
    round.start = start;
    round.end = end;
    rounds.push_back(round);
  }
  return rounds;
}

TEST(RoundIndexAt, Table) {
  auto three = rounds_at({{1000, 5000}, {8000, 12000}, {15000, 20000}});
  // The time 8500 lies in both windows and must give index 1, while 7999 is still in the first one
  // only.
  auto overlapping = rounds_at({{1000, 9000}, {8000, 12000}});
  struct Case {
    const char* name;
    const std::vector<ReplayRound>* rounds;
    std::int64_t t;
    std::optional<std::size_t> index;
  } cases[] = {
      {"before the first start", &three, 999, std::nullopt},
      {"at a start", &three, 1000, 0},
      {"at an end", &three, 5000, 0},
      {"between rounds", &three, 6000, std::nullopt},
      {"second round", &three, 8000, 1},
      {"last round end", &three, 20000, 2},
      {"after the last end", &three, 20001, std::nullopt},
      {"negative time", &three, -5, std::nullopt},
      {"overlap goes to the later round", &overlapping, 8500, 1},
      {"before the overlap", &overlapping, 7999, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(round_index_at(*c.rounds, c.t), c.index);
  }
  EXPECT_EQ(round_index_at({}, 0), std::nullopt);
  // Many rounds: every start finds its own round.
  std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  // The windows are 0..50, 100..150 and so on up to 3600..3650, so start + 51 is the first time in
  // the gap after a round.
  for (int i = 0; i < 37; ++i) windows.push_back({i * 100, i * 100 + 50});
  auto many = rounds_at(windows);
  for (int i = 0; i < 37; ++i) {
    EXPECT_EQ(round_index_at(many, i * 100), static_cast<std::size_t>(i));
    EXPECT_EQ(round_index_at(many, i * 100 + 51), std::nullopt);
  }
}

TEST(RoundLocator, AgreesWithTheBinarySearchInAnyOrderOfTimes) {
  auto rounds = rounds_at({{1000, 5000}, {8000, 12000}, {15000, 20000}});
  RoundLocator locator(rounds);
  // The times jump forwards, backwards and into gaps, because one locator answers them all and no
  // answer may depend on the time asked before.
  const std::int64_t times[] = {1000, 4000, 5000, 5001, 8000, 20000, 3000, 20001, 7999, 15000, 999, -1, 12000, 12001};
  for (std::int64_t t : times) {
    SCOPED_TRACE(t);
    EXPECT_EQ(locator.find(t), round_index_at(rounds, t));
  }
  const std::vector<ReplayRound> empty;
  RoundLocator none(empty);
  EXPECT_EQ(none.find(0), std::nullopt);
}

TEST(ClampRoundTime, Table) {
  EXPECT_EQ(clamp_round_time(-1, 100), 0);
  EXPECT_EQ(clamp_round_time(0, 100), 0);
  EXPECT_EQ(clamp_round_time(100, 100), 100);
  EXPECT_EQ(clamp_round_time(101, 100), 100);
  EXPECT_EQ(clamp_round_time(INT64_MIN, 100), 0);
}

TEST(FindTrack, FirstMatchingPlayer) {
  std::vector<PlayerTrack> tracks = {{"alpha-1", {}}, {"alpha-2", {}}, {"alpha-2", {}}};
  // Compares addresses: the result must point into the caller's vector, at the first of the two
  // equal ids.
  EXPECT_EQ(find_track(tracks, "alpha-2"), &tracks[1]);
  EXPECT_EQ(find_track(tracks, "bravo-1"), nullptr);
}

}  // namespace
}  // namespace korvane
