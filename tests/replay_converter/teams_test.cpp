/*
 * Checks how ten player seeds become two teams of five with ids, sides and display names. The
 * seeds go in as a map keyed by net id, whose iteration order is unspecified, so the expected
 * order has to come from the code under test. Ascent is split by spawn height and the other maps
 * used here by distance to the attacker spawn; within a team the players then follow ascending net
 * id. A split other than five to five is an error that names both counts.
 */
#include "replay_converter/teams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace korvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only the id and the attacker spawn are set; tests that pass no spawn use a default position.
MapCalibration calibration(std::string map_id, WorldPosition spawn = {}) {
  MapCalibration map;
  map.map_id = std::move(map_id);
  map.attacker_spawn = spawn;
  return map;
}

// If two seeds shared a net id, emplace would keep the first and the map would be smaller than the
// list, so tests give each seed its own.
std::unordered_map<std::uint64_t, PlayerSeed> seed_map(const std::vector<PlayerSeed>& seeds) {
  std::unordered_map<std::uint64_t, PlayerSeed> players;
  for (const PlayerSeed& seed : seeds) players.emplace(seed.net_id, seed);
  return players;
}

// Seeds with net ids 1..n, all "jett", at the given world positions.
std::unordered_map<std::uint64_t, PlayerSeed> seeds_at(const std::vector<WorldPosition>& spawns) {
  std::vector<PlayerSeed> seeds;
  for (std::size_t i = 0; i < spawns.size(); ++i) {
    seeds.push_back(PlayerSeed{"jett", i + 1, spawns[i].x, spawns[i].y});
  }
  return seed_map(seeds);
}

// The net ids of the players in document order.
std::vector<std::uint64_t> net_ids_in_order(const TeamsAndPlayers& teams) {
  std::vector<std::uint64_t> order;
  // The map leads from net id to player id, so each player is found by its value. A player missing
  // from it shortens the list, and the comparison with the expected order then fails.
  for (const ReplayPlayer& player : teams.players) {
    for (const auto& [net_id, id] : teams.net_ids) {
      if (id == player.id) order.push_back(net_id);
    }
  }
  return order;
}

// The lookup is exact: a capital letter or a trailing space misses the table, and an id that is
// not found comes back unchanged, even an empty one.
TEST(AgentDisplayName, TableAndFallback) {
  struct Case {
    const char* agent_id;
    const char* name;
  } cases[] = {
      {"astra", "星礈"},  {"jett", "捷风"}, {"kayo", "K/O"},  {"phoenix", "不死鸟"},
      {"yoru", "夜露"},   {"miks", "迷核"}, {"nova", "nova"}, {"Jett", "Jett"},
      {"jett ", "jett "}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent_id);
    EXPECT_EQ(agent_display_name(c.agent_id), c.name);
  }
}

TEST(CollectPlayerSeeds, CopiesEverySeed) {
  auto players = seed_map({{"jett", 7, 1, 2}, {"sova", 3, 4, 5}, {"sage", 9, 6, 7}});
  std::vector<PlayerSeed> seeds = collect_player_seeds(players);
  ASSERT_EQ(seeds.size(), 3u);
  // The seeds come out of an unordered map, so they are sorted before being indexed: net ids 3, 7
  // and 9 are then sova, jett and sage.
  std::sort(seeds.begin(), seeds.end(),
            [](const PlayerSeed& a, const PlayerSeed& b) { return a.net_id < b.net_id; });
  EXPECT_EQ(seeds[0].agent_id, "sova");
  EXPECT_EQ(seeds[0].x, 4);
  EXPECT_EQ(seeds[1].net_id, 7u);
  EXPECT_EQ(seeds[2].y, 7);
}

// Distance decides only the team, not the place in it. In the first case net ids 3, 6, 5, 8 and 10
// are 1, 2, 3, 4 and 5 away from the spawn, yet they are listed as 3, 5, 6, 8, 10. In the tie case
// four seeds are 1 away, and 3 and 5 are both 2 away, so 3 takes the last place. A NaN compares
// false with everything, so it needs a defined place for the sort to have a valid order.
TEST(BuildTeams, SplitByDistanceToTheAttackerSpawn) {
  const WorldPosition spawn{100, 200};
  struct Case {
    const char* name;
    std::vector<WorldPosition> spawns;  // of net ids 1..10
    std::vector<std::uint64_t> order;   // net ids of alpha-1..5, bravo-1..5
  } cases[] = {
      {"the five nearest attack",
       {{900, 200},
        {800, 200},
        {100, 201},
        {700, 200},
        {100, 203},
        {102, 200},
        {600, 200},
        {100, 204},
        {500, 200},
        {100, 205}},
       {3, 5, 6, 8, 10, 1, 2, 4, 7, 9}},
      {"distance is to the spawn, not the origin",
       {{0, 0},
        {1, 1},
        {2, 2},
        {3, 3},
        {4, 4},
        {100, 200},
        {101, 200},
        {100, 199},
        {99, 200},
        {100, 202}},
       {6, 7, 8, 9, 10, 1, 2, 3, 4, 5}},
      {"a tie on the fifth place goes to the smaller net id",
       {{500, 500},
        {500, 500},
        {102, 200},
        {500, 500},
        {100, 202},
        {500, 500},
        {101, 200},
        {100, 201},
        {99, 200},
        {100, 199}},
       {3, 7, 8, 9, 10, 1, 2, 4, 5, 6}},
      {"an infinite distance sorts last",
       {{kInf, 200},
        {101, 200},
        {102, 200},
        {103, 200},
        {104, 200},
        {105, 200},
        {106, 200},
        {107, 200},
        {108, 200},
        {109, 200}},
       {2, 3, 4, 5, 6, 1, 7, 8, 9, 10}},
      {"a distance that is not a number sorts after every other",
       {{kNaN, 200},
        {109, 200},
        {kInf, 200},
        {103, 200},
        {104, 200},
        {105, 200},
        {106, 200},
        {107, 200},
        {108, 200},
        {101, 200}},
       {4, 5, 6, 7, 10, 1, 2, 3, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto teams = build_teams_and_players(seeds_at(c.spawns), calibration("haven", spawn));
    ASSERT_TRUE(teams.ok()) << teams.error();
    EXPECT_EQ(net_ids_in_order(*teams), c.order);
  }
}

// A seed attacks only if its y is strictly greater than -5000, so -4999.5 attacks while -5000
// itself defends. A NaN fails that comparison and defends too. Unlike the distance split, this one
// does not fill alpha up to five, so six or four seeds above the line end in an error.
TEST(BuildTeams, AscentSplitsBySpawnHeight) {
  // The attacker spawn lies far away so that a distance split would differ.
  const MapCalibration ascent = calibration("ascent", {1e6, 1e6});
  struct Case {
    const char* name;
    std::vector<double> ys;  // spawn y of net ids 1..n; x is 0
    std::vector<std::uint64_t> order;
    const char* error;
  } cases[] = {
      {"above -5000 attacks",
       {-6000, 0, -4999.5, -9000, 3000, -7000, 100, -5000.5, -8000, 1},
       {2, 3, 5, 7, 10, 1, 4, 6, 8, 9},
       nullptr},
      {"exactly -5000 defends",
       {-5000, 0, 1, 2, 3, 4, -6000, -6000, -6000, -6000},
       {2, 3, 4, 5, 6, 1, 7, 8, 9, 10},
       nullptr},
      {"not a number defends",
       {kNaN, 0, 1, 2, 3, 4, -6000, -6000, -6000, -6000},
       {2, 3, 4, 5, 6, 1, 7, 8, 9, 10},
       nullptr},
      {"six above",
       {0, 1, 2, 3, 4, 5, -6000, -6000, -6000, -6000},
       {},
       "无法按出生区分队：Alpha=6，Bravo=4"},
      {"four above",
       {0, 1, 2, 3, -5000, -6000, -6000, -6000, -6000, -6000},
       {},
       "无法按出生区分队：Alpha=4，Bravo=6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WorldPosition> spawns;
    // With x fixed at 0 the height alone can tell the seeds apart.
    for (double y : c.ys) spawns.push_back({0, y});
    auto teams = build_teams_and_players(seeds_at(spawns), ascent);
    // An error case ends here, because there is no value to read from a failed result.
    if (c.error != nullptr) {
      ASSERT_FALSE(teams.ok());
      EXPECT_EQ(teams.error(), c.error);
      continue;
    }
    ASSERT_TRUE(teams.ok()) << teams.error();
    EXPECT_EQ(net_ids_in_order(*teams), c.order);
  }
}

// The distance split puts up to five seeds into alpha and the rest into bravo: 7 seeds give 5 and
// 2, 3 give 3 and 0, and 11 give 5 and 6. No count other than ten can give five each.
TEST(BuildTeams, OtherMapsNeedTenSeeds) {
  struct Case {
    std::size_t count;
    const char* error;
  } cases[] = {{7, "无法按出生区分队：Alpha=5，Bravo=2"},
               {3, "无法按出生区分队：Alpha=3，Bravo=0"},
               {0, "无法按出生区分队：Alpha=0，Bravo=0"},
               {11, "无法按出生区分队：Alpha=5，Bravo=6"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // All seeds share one position, since only their number matters for the error.
    std::vector<WorldPosition> spawns(c.count, WorldPosition{1, 1});
    auto teams = build_teams_and_players(seeds_at(spawns), calibration("bind"));
    ASSERT_FALSE(teams.ok());
    EXPECT_EQ(teams.error(), c.error);
  }
}

TEST(BuildTeams, PlayersIdsSidesAndNetIdMap) {
  // Net ids 10..50 near the spawn (farthest first), 60..100 far away.
  std::vector<PlayerSeed> seeds;
  for (std::uint64_t i = 1; i <= 10; ++i) {
    // Net ids 10 to 50 get the distances 5, 4, 3, 2 and 1, and 60 to 100 get 1006 to 1010.
    // Numbering alpha by distance would therefore reverse it and make net id 50 alpha-1 instead of
    // 10.
    double distance = i <= 5 ? 6.0 - static_cast<double>(i) : 1000.0 + static_cast<double>(i);
    seeds.push_back(PlayerSeed{i == 2 ? "sova" : "sage", i * 10, distance, 0});
  }
  auto teams = build_teams_and_players(seed_map(seeds), calibration("split"));
  ASSERT_TRUE(teams.ok()) << teams.error();
  // A display name holds the agent's name, the team letter with the slot, and from the second use
  // of an agent in that team on a running count. Net id 50 is alpha's fifth player but its fourth
  // sage, hence A5-4. The count starts again for bravo, so its first sage is a plain B1.
  const std::vector<ReplayPlayer> expected = {
      {"alpha-1", "贤者 · A1", "sage", "attack"},   {"alpha-2", "猎枭 · A2", "sova", "attack"},
      {"alpha-3", "贤者 · A3-2", "sage", "attack"}, {"alpha-4", "贤者 · A4-3", "sage", "attack"},
      {"alpha-5", "贤者 · A5-4", "sage", "attack"}, {"bravo-1", "贤者 · B1", "sage", "defend"},
      {"bravo-2", "贤者 · B2-2", "sage", "defend"}, {"bravo-3", "贤者 · B3-3", "sage", "defend"},
      {"bravo-4", "贤者 · B4-4", "sage", "defend"}, {"bravo-5", "贤者 · B5-5", "sage", "defend"},
  };
  ASSERT_EQ(teams->players.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(teams->players[i].id, expected[i].id);
    EXPECT_EQ(teams->players[i].display_name, expected[i].display_name);
    EXPECT_EQ(teams->players[i].agent_id, expected[i].agent_id);
    EXPECT_EQ(teams->players[i].side, expected[i].side);
  }
  // The map must hold all ten net ids; the lookups below check the first and last of each team.
  EXPECT_EQ(teams->net_ids.size(), 10u);
  EXPECT_EQ(teams->net_ids.at(10), "alpha-1");
  EXPECT_EQ(teams->net_ids.at(50), "alpha-5");
  EXPECT_EQ(teams->net_ids.at(60), "bravo-1");
  EXPECT_EQ(teams->net_ids.at(100), "bravo-5");
}

// The repeat count is kept per team and per exact agent id. Three jetts in slots 1, 3 and 4 become
// A1, A3-2 and A4-3, while one jett in each team gets no count at all. Agents outside the table
// are counted too, but "Nova" and "nova" are different ids, so the second "nova" is B5-2 and
// "Nova" stays B4.
TEST(BuildTeams, DisplayNames) {
  struct Case {
    const char* name;
    std::vector<std::string> agents;  // alpha-1..5 then bravo-1..5
    std::vector<std::string> names;
  } cases[] = {
      {"the same agent twice and thrice in one team",
       {"jett", "sova", "jett", "jett", "omen", "sage", "raze", "viper", "kayo", "fade"},
       {"捷风 · A1", "猎枭 · A2", "捷风 · A3-2", "捷风 · A4-3", "幽影 · A5", "贤者 · B1",
        "雷兹 · B2", "蝰蛇 · B3", "K/O · B4", "黑梦 · B5"}},
      {"the same agent once in each team",
       {"omen", "jett", "sova", "sage", "raze", "viper", "kayo", "fade", "jett", "reyna"},
       {"幽影 · A1", "捷风 · A2", "猎枭 · A3", "贤者 · A4", "雷兹 · A5", "蝰蛇 · B1", "K/O · B2",
        "黑梦 · B3", "捷风 · B4", "芮娜 · B5"}},
      {"an agent missing from the table",
       {"omen", "jett", "sova", "sage", "raze", "viper", "nova", "fade", "Nova", "nova"},
       {"幽影 · A1", "捷风 · A2", "猎枭 · A3", "贤者 · A4", "雷兹 · A5", "蝰蛇 · B1", "nova · B2",
        "黑梦 · B3", "Nova · B4", "nova · B5-2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // On ascent net ids 1..5 spawn high (alpha), 6..10 low (bravo).
    std::vector<PlayerSeed> seeds;
    for (std::uint64_t i = 1; i <= 10; ++i) {
      // Net ids ascend with the index and the heights fix the teams, so agents[i - 1] lands in the
      // slot at the same position in the expected names.
      seeds.push_back(PlayerSeed{c.agents[i - 1], i, 0, i <= 5 ? 0.0 : -6000.0});
    }
    auto teams = build_teams_and_players(seed_map(seeds), calibration("ascent"));
    ASSERT_TRUE(teams.ok()) << teams.error();
    std::vector<std::string> names;
    for (const ReplayPlayer& player : teams->players) names.push_back(player.display_name);
    EXPECT_EQ(names, c.names);
  }
}

}  // namespace
}  // namespace korvane
