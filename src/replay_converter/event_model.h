// What the event stream reader keeps of one replay: the map, the ten player
// characters, the round signals and the records that become round events.
//
// Times are absolute replay milliseconds. Net ids are the sidecar's unsigned
// 64-bit network ids. Positions named "map point" are normalised map
// coordinates (0..1) of the recognised map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvane {

// One player character as spawned; teams and players are formed from these.
struct PlayerSeed {
  std::string agent_id;     // "jett"
  std::uint64_t net_id = 0;  // the character actor's id, same as its map key
  double x = 0;             // spawn location in world units, unconverted
  double y = 0;
};

// One element of a `RoundResults` list.
struct RoundResultEntry {
  std::string winner;  // `WinningTeam`, empty when absent or not text
  std::string result;  // `RoundResult` code, e.g. "defuse", "surrendered"
  std::uint64_t number = 0;  // `RoundNumber` + 1
  std::int64_t time = 0;     // time of the line that carried it
};

// A weapon or an ability that can kill, by the actor that carries it.
struct KillingItem {
  std::optional<std::string> weapon_id;  // weapons only, e.g. "vandal"
  std::string name;                      // Chinese name, e.g. "狂徒"
  std::optional<std::string> ability_id;  // killing abilities only, e.g. "sova-ultimate"
};

// A damage call that killed its target.
struct KillCandidate {
  std::int64_t time = 0;
  std::uint64_t victim = 0;                  // the victim character's net id
  std::optional<std::uint64_t> killer;       // the killer character's net id, never 0
  std::optional<KillingItem> item;           // the item found, none when no id matched
  bool headshot = false;
  bool wallbang = false;
  std::optional<std::int64_t> multi_kill_count;  // at least 1 when present
};

struct PlantRecord {
  double x = 0;  // map point
  double y = 0;
  std::int64_t time = 0;
};

struct SpikeOutcome {
  std::string label;  // "detonated" or "defused"
  std::int64_t time = 0;
  double x = 0;  // map point
  double y = 0;
  bool exact = false;  // read from the stream (true) or derived from a round result (false)
};

struct AbilityUse {
  std::string agent_id;
  std::string ability_id;
  std::string label;  // Chinese label
  std::int64_t time = 0;
  std::int64_t duration_ms = 0;  // how long the page shows it
  double x = 0;                  // map point
  double y = 0;
};

struct ResurrectRecord {
  std::int64_t time = 0;
  std::uint64_t player_state = 0;  // player-state net id, never 0
};

struct ArmorSpawn {
  std::string kind;  // "regen", "light" or "heavy"
  std::int64_t time = 0;
  double x = 0;  // map point
  double y = 0;
};

struct EventModel {
  std::vector<std::int64_t> round_starts;     // from the round clock
  std::vector<std::int64_t> end_round_times;  // `MulticastEndRound` calls
  std::vector<RoundResultEntry> round_results;  // sorted by number, one per number
  std::vector<KillCandidate> kill_candidates;   // file order
  std::vector<PlantRecord> plants;              // file order
  std::vector<SpikeOutcome> spike_outcomes;     // exact detonations in file order, then derived ones
  std::vector<AbilityUse> ability_uses;         // file order
  std::vector<ResurrectRecord> revives;         // file order
  std::vector<ArmorSpawn> armor_spawns;         // file order
  std::string replay_build;  // the manifest's, replaced by every `replay_build` of the stream
  std::string map_id;        // `mapId` of the recognised calibration
  std::unordered_map<std::uint64_t, PlayerSeed> players;           // character net id -> seed
  std::unordered_map<std::uint64_t, std::uint64_t> player_states;  // player-state id -> character id
  std::unordered_map<std::uint64_t, KillingItem> killing_items;    // item actor id -> item
  std::int64_t match_end = 0;         // 0 until set
  std::int64_t completion_state = 0;  // the last `CompletionState` read, 0 until set
  std::int64_t largest_time = 0;      // the largest line time, never below 0
};

}  // namespace korvane
