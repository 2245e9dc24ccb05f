#include "replay_converter/teams.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "replay_converter/text.h"

namespace korvane {
namespace {

constexpr std::string_view kSplitFailed = "无法按出生区分队：Alpha={}，Bravo={}";
constexpr std::size_t kTeamSize = 5;
// On ascent the attackers' spawn is told apart by its world y alone.
constexpr double kAscentAttackerMinY = -5000.0;

struct AgentName {
  std::string_view agent_id;
  std::string_view name;
};

// clang-format off
constexpr AgentName kAgentNames[] = {
    {"astra", "星礈"},
    {"breach", "铁臂"},
    {"brimstone", "炼狱"},
    {"chamber", "尚勃勒"},
    {"clove", "暮蝶"},
    {"cypher", "零"},
    {"deadlock", "钢锁"},
    {"fade", "黑梦"},
    {"gekko", "盖可"},
    {"harbor", "海神"},
    {"iso", "壹决"},
    {"jett", "捷风"},
    {"kayo", "K/O"},
    {"killjoy", "奇乐"},
    {"miks", "迷核"},
    {"neon", "霓虹"},
    {"omen", "幽影"},
    {"phoenix", "不死鸟"},
    {"raze", "雷兹"},
    {"reyna", "芮娜"},
    {"sage", "贤者"},
    {"skye", "斯凯"},
    {"sova", "猎枭"},
    {"tejo", "钛狐"},
    {"veto", "禁灭"},
    {"viper", "蝰蛇"},
    {"vyse", "维斯"},
    {"waylay", "幻棱"},
    {"yoru", "夜露"},
};
// clang-format on

struct Team {
  std::string_view id;
  std::string_view letter;
  std::string_view side;
};

constexpr Team kAlpha{"alpha", "A", "attack"};
constexpr Team kBravo{"bravo", "B", "defend"};

void sort_by_net_id(std::vector<PlayerSeed>& seeds) {
  std::stable_sort(seeds.begin(), seeds.end(),
                   [](const PlayerSeed& a, const PlayerSeed& b) { return a.net_id < b.net_id; });
}

// The key of IEEE 754 totalOrder: the bits as a signed integer, with the
// magnitude bits of negative values flipped, so that -NaN < -inf < ... < -0 <
// +0 < ... < +inf < +NaN compares as plain integers.
std::int64_t total_order_key(double value) {
  auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

double squared_distance(const PlayerSeed& seed, const WorldPosition& spawn) {
  double dx = seed.x - spawn.x;
  double dy = seed.y - spawn.y;
  return dx * dx + dy * dy;
}

// Splits the seeds, given in net-id order, into alpha and bravo. The distance
// split reorders them, so the caller sorts each team by net id afterwards.
std::pair<std::vector<PlayerSeed>, std::vector<PlayerSeed>> split_teams(
    const std::vector<PlayerSeed>& seeds, const MapCalibration& calibration) {
  std::vector<PlayerSeed> alpha;
  std::vector<PlayerSeed> bravo;
  if (calibration.map_id == "ascent") {
    // A y that is not a number compares false and so goes to bravo.
    for (const PlayerSeed& seed : seeds) {
      (seed.y > kAscentAttackerMinY ? alpha : bravo).push_back(seed);
    }
    return {std::move(alpha), std::move(bravo)};
  }
  struct Keyed {
    std::int64_t key;
    const PlayerSeed* seed;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(seeds.size());
  for (const PlayerSeed& seed : seeds) {
    keyed.push_back({total_order_key(squared_distance(seed, calibration.attacker_spawn)), &seed});
  }
  // Stable, so equal distances keep the net-id order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::size_t alpha_size = std::min(kTeamSize, keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    (i < alpha_size ? alpha : bravo).push_back(*keyed[i].seed);
  }
  return {std::move(alpha), std::move(bravo)};
}

void add_team(const Team& team, const std::vector<PlayerSeed>& members, TeamsAndPlayers& out) {
  // Duplicate agents are counted per team, so the count starts afresh here.
  std::unordered_map<std::string_view, std::size_t> agent_counts;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const PlayerSeed& seed = members[i];
    std::size_t count = ++agent_counts[seed.agent_id];
    std::string n = std::to_string(i + 1);
    std::string id = fill("{}-{}", {team.id, n});
    std::string suffix = count >= 2 ? fill("-{}", {std::to_string(count)}) : std::string();
    out.net_ids.insert_or_assign(seed.net_id, id);
    out.players.push_back(ReplayPlayer{
        std::move(id),
        fill("{} · {}{}{}", {agent_display_name(seed.agent_id), team.letter, n, suffix}),
        seed.agent_id,
        std::string(team.side),
    });
  }
}

}  // namespace

std::vector<PlayerSeed> collect_player_seeds(
    const std::unordered_map<std::uint64_t, PlayerSeed>& players) {
  std::vector<PlayerSeed> seeds;
  seeds.reserve(players.size());
  for (const auto& [net_id, seed] : players) seeds.push_back(seed);
  return seeds;
}

std::string_view agent_display_name(std::string_view agent_id) {
  for (const AgentName& row : kAgentNames) {
    if (row.agent_id == agent_id) return row.name;
  }
  return agent_id;
}

Result<TeamsAndPlayers> build_teams_and_players(
    const std::unordered_map<std::uint64_t, PlayerSeed>& players,
    const MapCalibration& calibration) {
  std::vector<PlayerSeed> seeds = collect_player_seeds(players);
  sort_by_net_id(seeds);
  auto [alpha, bravo] = split_teams(seeds, calibration);
  if (alpha.size() != kTeamSize || bravo.size() != kTeamSize) {
    return make_error(
        fill(kSplitFailed, {std::to_string(alpha.size()), std::to_string(bravo.size())}));
  }
  sort_by_net_id(alpha);
  sort_by_net_id(bravo);
  TeamsAndPlayers out;
  out.players.reserve(2 * kTeamSize);
  add_team(kAlpha, alpha, out);
  add_team(kBravo, bravo, out);
  return out;
}

}  // namespace korvane
