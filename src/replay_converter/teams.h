// Teams and players: splits the ten player characters into the two teams of
// the replay document, gives each player its id, display name and side, and
// builds the net-id map through which later steps attribute samples, kills,
// revives and armour to players.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "replay_converter/event_model.h"
#include "replay_converter/map_calibration.h"
#include "replay_converter/replay_document.h"
#include "replay_converter/result.h"
#include "replay_converter/round_time.h"

namespace korvane {

struct TeamsAndPlayers {
  std::vector<ReplayPlayer> players;  // alpha-1..alpha-5, then bravo-1..bravo-5
  NetIdMap net_ids;                   // character net id -> player id
};

// The seeds of the players map, in the map's own iteration order (which
// carries no meaning; the split sorts them).
std::vector<PlayerSeed> collect_player_seeds(
    const std::unordered_map<std::uint64_t, PlayerSeed>& players);

// The agent's Chinese name, or the agent id itself when the table lacks it.
// The id is compared exactly, letter case included.
std::string_view agent_display_name(std::string_view agent_id);

// Splits the seeds into alpha (attackers first) and bravo, five each, and
// builds the players in document order with the net-id map.
// Error: "无法按出生区分队：Alpha={}，Bravo={}" when the split is not five and five.
Result<TeamsAndPlayers> build_teams_and_players(
    const std::unordered_map<std::uint64_t, PlayerSeed>& players,
    const MapCalibration& calibration);

}  // namespace korvane
