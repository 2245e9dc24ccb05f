#include "replay_converter/armor.h"

#include <algorithm>
#include <cmath>

namespace korvane {
namespace {

// How far apart in time a sample and a spawn may be and still match.
constexpr std::uint64_t kMatchWindowMs = 500;
// How far from the item the chosen sample may lie for the pickup to count.
constexpr double kMaxPickupDistance = 0.03;
constexpr std::string_view kNoArmor = "none";

// |a - b| without overflow: every pair of signed 64-bit times has a gap that
// fits an unsigned 64-bit value.
std::uint64_t time_gap(std::int64_t a, std::int64_t b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// The round whose buy phase holds time t, if any.
std::optional<std::size_t> buy_phase_round(const std::vector<ReplayRound>& rounds, std::int64_t t) {
  if (rounds.empty()) return std::nullopt;
  if (0 < t && t <= rounds[0].start) return 0;
  for (std::size_t i = 0; i + 1 < rounds.size(); ++i) {
    if (rounds[i].end < t && t <= rounds[i + 1].start) return i + 1;
  }
  return std::nullopt;
}

}  // namespace

std::vector<ArmorPickup> tag_events_with_round(const std::vector<ArmorSpawn>& spawns,
                                               const std::vector<ReplayRound>& rounds) {
  std::vector<ArmorPickup> pickups;
  for (const ArmorSpawn& spawn : spawns) {
    std::optional<std::size_t> round_index = buy_phase_round(rounds, spawn.time);
    if (!round_index) continue;
    ArmorPickup pickup;
    pickup.kind = spawn.kind;
    pickup.round_index = *round_index;
    pickup.time = spawn.time;
    pickup.x = spawn.x;
    pickup.y = spawn.y;
    pickups.push_back(std::move(pickup));
  }
  return pickups;
}

std::vector<ArmorPickup> armor_pickups_by_time(const std::vector<ArmorSpawn>& spawns,
                                               const std::vector<ReplayRound>& rounds) {
  std::vector<ArmorPickup> pickups = tag_events_with_round(spawns, rounds);
  std::stable_sort(pickups.begin(), pickups.end(),
                   [](const ArmorPickup& a, const ArmorPickup& b) { return a.time < b.time; });
  return pickups;
}

std::span<const ArmorPickup> pickups_near(const std::vector<ArmorPickup>& pickups_by_time, std::int64_t time) {
  // Both predicates are monotone over a time-sorted list; the gap is
  // measured exactly, so no time can overflow the window's bounds.
  auto first = std::partition_point(pickups_by_time.begin(), pickups_by_time.end(), [&](const ArmorPickup& p) {
    return p.time < time && time_gap(p.time, time) > kMatchWindowMs;
  });
  auto last = std::partition_point(first, pickups_by_time.end(), [&](const ArmorPickup& p) {
    return p.time <= time || time_gap(p.time, time) <= kMatchWindowMs;
  });
  return std::span<const ArmorPickup>(first, last);
}

void match_armor_sample(std::span<ArmorPickup> pickups, std::string_view player_id,
                        std::int64_t time, MapPoint point) {
  for (ArmorPickup& pickup : pickups) {
    std::uint64_t dt = time_gap(time, pickup.time);
    if (dt > kMatchWindowMs) continue;
    double dx = point.x - pickup.x;
    double dy = point.y - pickup.y;
    double distance = std::sqrt(dx * dx + dy * dy);
    double score = static_cast<double>(dt) / 500000.0 + distance;
    // Only a strictly better score replaces: the earlier sample wins a tie.
    if (!pickup.candidate || pickup.score > score) {
      pickup.candidate = std::string(player_id);
      pickup.distance = distance;
      pickup.score = score;
    }
  }
}

std::unordered_map<std::string, std::string> collect_previous_armor(
    const std::vector<RoundEquipment>& equipment) {
  std::unordered_map<std::string, std::string> armor;
  for (const RoundEquipment& entry : equipment) armor[entry.player_id] = entry.armor;
  return armor;
}

std::unordered_map<std::string, bool> alive_at_round_end(const std::vector<PlayerTrack>& tracks) {
  std::unordered_map<std::string, bool> alive;
  for (const PlayerTrack& track : tracks) {
    alive[track.player_id] = !track.frames.empty() && track.frames.back().alive;
  }
  return alive;
}

void assign_round_armor(std::vector<ReplayRound>& rounds,
                        const std::vector<ArmorPickup>& pickups_by_time) {
  for (std::size_t o = 0; o < rounds.size(); ++o) {
    ReplayRound& round = rounds[o];
    if (o > 0) {
      // Round o - 1 is already final here, its own pickups included.
      auto previous_armor = collect_previous_armor(rounds[o - 1].equipment);
      auto alive = alive_at_round_end(rounds[o - 1].tracks);
      for (RoundEquipment& entry : round.equipment) {
        auto was_alive = alive.find(entry.player_id);
        if (was_alive == alive.end() || !was_alive->second) continue;
        auto armor = previous_armor.find(entry.player_id);
        entry.armor = armor != previous_armor.end() ? armor->second : std::string(kNoArmor);
      }
    }
    // Time order: a later spawn for the same player overwrites an earlier one.
    for (const ArmorPickup& pickup : pickups_by_time) {
      if (pickup.round_index != o || !pickup.candidate || pickup.distance > kMaxPickupDistance) continue;
      for (RoundEquipment& entry : round.equipment) {
        if (entry.player_id == *pickup.candidate) {
          entry.armor = pickup.kind;
          break;
        }
      }
    }
  }
}

}  // namespace korvane
