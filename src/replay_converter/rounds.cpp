#include "replay_converter/rounds.h"

#include <algorithm>
#include <limits>
#include <string>

#include "replay_converter/fatal.h"

namespace korvane {
namespace {

struct ResultLabel {
  std::string_view code;
  std::string_view label;
};

// clang-format off
constexpr ResultLabel kResultLabels[] = {
    {"defuse", "拆除爆能器"},
    {"detonate", "爆能器引爆"},
    {"elimination", "全员淘汰"},
    {"surrendered", "投降"},
    {"time_expired", "时间耗尽"},
};
// clang-format on

// Rounds 1 to 12 are the first half, where alpha attacks.
constexpr std::uint64_t kFirstSecondHalfRound = 13;

}  // namespace

std::int64_t saturating_difference(std::int64_t later, std::int64_t earlier) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(later, earlier, &difference)) return difference;
  // Overflow only happens when the operands have opposite signs; the sign of
  // `later` tells which end of the range the true difference lies beyond.
  return later < 0 ? std::numeric_limits<std::int64_t>::min()
                   : std::numeric_limits<std::int64_t>::max();
}

std::string_view round_result_label(std::string_view code) {
  for (const ResultLabel& row : kResultLabels) {
    if (row.code == code) return row.label;
  }
  return code;
}

std::vector<PlayerTrack> empty_player_slots(const std::vector<ReplayPlayer>& players) {
  std::vector<PlayerTrack> tracks;
  tracks.reserve(players.size());
  for (const ReplayPlayer& player : players) tracks.push_back(PlayerTrack{player.id, {}});
  return tracks;
}

std::vector<RoundEquipment> initial_round_equipment(const std::vector<ReplayPlayer>& players) {
  std::vector<RoundEquipment> equipment;
  equipment.reserve(players.size());
  for (const ReplayPlayer& player : players) equipment.push_back(RoundEquipment{player.id, "none"});
  return equipment;
}

ReplayRound build_round_entry(const RoundResultEntry& entry, std::size_t index,
                              const EventModel& model, const std::vector<ReplayPlayer>& players) {
  // The round boundaries reject a replay whose starts do not match its entries.
  if (index >= model.round_starts.size()) fatal_fault("a round result entry has no round start");
  ReplayRound round;
  round.id = "round-" + std::to_string(entry.number);
  round.number = entry.number;
  round.attacking_team = entry.number < kFirstSecondHalfRound ? "alpha" : "bravo";
  if (entry.winner == "Red") {
    round.winner = "alpha";
  } else if (entry.winner == "Blue") {
    round.winner = "bravo";
  }
  round.result = std::string(round_result_label(entry.result));
  round.tracks = empty_player_slots(players);
  round.equipment = initial_round_equipment(players);
  round.start = model.round_starts[index];
  round.end = index < model.end_round_times.size() ? model.end_round_times[index] : model.match_end;
  // A round whose end is not after its start still lasts 1 ms, so that
  // clamping round times to 0..durationMs never has an empty range.
  round.duration_ms = std::max<std::int64_t>(1, saturating_difference(round.end, round.start));
  return round;
}

std::vector<ReplayRound> collect_rounds(const std::vector<RoundResultEntry>& entries,
                                        const EventModel& model,
                                        const std::vector<ReplayPlayer>& players) {
  std::vector<ReplayRound> rounds;
  rounds.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    rounds.push_back(build_round_entry(entries[i], i, model, players));
  }
  return rounds;
}

}  // namespace korvane
