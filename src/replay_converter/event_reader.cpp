/*
 * Turns the line-based event stream into one EventModel in a single pass. Each line goes through
 * read_line, which gathers its members, updates the latest time and the build, and picks the
 * spawn, export group or RPC reader by the line's type. These readers share the model, so stream
 * order matters: a kill finds its item, and a player state its character, only when the spawn was
 * read earlier. After the last line, positions are converted, rounds are completed, and the build,
 * rounds and player count are checked.
 */
#include "replay_converter/event_reader.h"

#include <algorithm>
#include <optional>
#include <string>

#include "replay_converter/class_tables.h"
#include "replay_converter/export_manifest.h"
#include "replay_converter/json_values.h"
#include "replay_converter/line_reader.h"
#include "replay_converter/map_calibration.h"
#include "replay_converter/map_recognition.h"
#include "replay_converter/round_boundaries.h"
#include "replay_converter/text.h"

namespace korvane {
namespace {

constexpr std::string_view kResurrectFunction = "MulticastReceivePlayerResurrectEvent";
constexpr std::string_view kEndRoundFunction = "MulticastEndRound";
// Matched as a prefix, so whatever follows the underscore in the function name makes no
// difference.
constexpr std::string_view kDamageFunctionPrefix = "MulticastNotifyDamage_";
constexpr std::string_view kHeadshotRegion = "regional_damage__headshot";
constexpr std::size_t kPlayerCount = 10;

Error player_count_error(std::size_t count) {
  return make_error(fill("主玩家角色应为 10 个，实际识别 {} 个", {std::to_string(count)}));
}

struct WorldPoint {
  double x;
  double y;
};

// The top-level members that the rules read, found in one scan of the line
// (a line carries a dozen members). A line that is not an object has none
// of them.
struct LineMembers {
  std::optional<JsonValue> type;
  std::optional<JsonValue> time_ms;
  std::optional<JsonValue> replay_build;
  std::optional<JsonValue> archetype_path;
  std::optional<JsonValue> location;
  std::optional<JsonValue> actor_net_guid;
  std::optional<JsonValue> payload;
  std::optional<JsonValue> function_name;
};

// Ties each JSON key to the field it fills. A field added to LineMembers stays empty until it has
// a row here.
constexpr JsonMemberSlot<LineMembers> kLineMembers[] = {
    {"type", &LineMembers::type},
    {"time_ms", &LineMembers::time_ms},
    {"replay_build", &LineMembers::replay_build},
    {"archetype_path", &LineMembers::archetype_path},
    {"location", &LineMembers::location},
    {"actor_net_guid", &LineMembers::actor_net_guid},
    {"payload", &LineMembers::payload},
    {"function_name", &LineMembers::function_name},
};

// An absent member and one that `read` turns down both come out as nullopt, so callers need a
// single test. `read` must itself return an optional for this to work.
template <class Read>
auto member_as(const std::optional<JsonValue>& value, Read read) -> decltype(read(*value)) {
  if (!value) return std::nullopt;
  return read(*value);
}

// The line's `location` when it is an object with numeric `x` and `y`.
std::optional<WorldPoint> location_of(const std::optional<JsonValue>& location) {
  if (!location) return std::nullopt;
  std::optional<double> x = member_number(*location, "x");
  if (!x) return std::nullopt;
  std::optional<double> y = member_number(*location, "y");
  if (!y) return std::nullopt;
  return WorldPoint{*x, *y};
}

// An id the row lacks stays nullopt rather than becoming empty text, which keeps weapons and
// abilities distinguishable.
KillingItem killing_item_from(const KillingItemRow& row) {
  KillingItem item;
  if (row.weapon_id) item.weapon_id = std::string(*row.weapon_id);
  item.name = std::string(row.name);
  if (row.ability_id) item.ability_id = std::string(*row.ability_id);
  return item;
}

// The stream is read once, and a line may come before the line that names
// the map. So the records with a map point keep the world coordinates while
// reading (in their x and y) and are converted here once the map is known.
void convert_world_positions(EventModel& model, const MapCalibration& map) {
  // Works on any record with `x` and `y`. Nothing in a record tells whether it was converted, so
  // this must run exactly once per record.
  auto convert = [&](auto& record) {
    MapPoint point = world_to_map_point(record.x, record.y, map);
    record.x = point.x;
    record.y = point.y;
  };
  std::for_each(model.plants.begin(), model.plants.end(), convert);
  std::for_each(model.spike_outcomes.begin(), model.spike_outcomes.end(), convert);
  std::for_each(model.ability_uses.begin(), model.ability_uses.end(), convert);
  std::for_each(model.armor_spawns.begin(), model.armor_spawns.end(), convert);
}

// The tests are independent, not an else chain, so one spawn may add several kinds of record.
// Whatever is placed on the map needs a location, a killing item needs only the actor id, and a
// player needs both.
void read_actor_spawned(EventModel& model, const LineMembers& line, std::int64_t time) {
  std::string_view class_name = member_as(line.archetype_path, json_text).value_or("");
  std::optional<WorldPoint> point = location_of(line.location);
  std::optional<std::uint64_t> actor = member_as(line.actor_net_guid, json_unsigned);

  if (std::optional<std::string_view> kind = armor_kind_for_class(class_name); kind && point) {
    model.armor_spawns.push_back(ArmorSpawn{std::string(*kind), time, point->x, point->y});
  }
  if (const KillingItemRow* row = find_killing_item(class_name); row && actor) {
    // When a net id is spawned again, the newer item replaces the older one; kills already read
    // keep their own copy.
    model.killing_items.insert_or_assign(*actor, killing_item_from(*row));
  }
  if (std::optional<std::string_view> agent = agent_id_for_class(class_name); agent && actor && point) {
    // Player seeds keep the spawn in world units: teams are split by distance in the world.
    model.players.insert_or_assign(*actor, PlayerSeed{std::string(*agent), *actor, point->x, point->y});
  }
  if (is_plant_class(class_name) && point) {
    model.plants.push_back(PlantRecord{point->x, point->y, time});
  }
  if (is_detonation_class(class_name) && point) {
    model.spike_outcomes.push_back(SpikeOutcome{"detonated", time, point->x, point->y, true});
  }
  if (const AbilityUseRow* row = find_ability_use(class_name); row && point) {
    model.ability_uses.push_back(AbilityUse{std::string(row->agent_id), std::string(row->ability_id),
                                            std::string(row->label), time, row->duration_ms, point->x, point->y});
  }
}

// Links a player state to its character when possible, then applies the round signals whether or
// not a link was made.
void read_export_group(EventModel& model, const LineMembers& line, std::int64_t time) {
  const std::optional<JsonValue>& payload = line.payload;
  if (!payload) return;  // every rule below reads the payload
  std::optional<std::uint64_t> actor = member_as(line.actor_net_guid, json_unsigned);
  // Only a character already spawned can be linked to its player state.
  if (actor && model.players.contains(*actor)) {
    if (std::optional<std::uint64_t> player_state = member_unsigned(*payload, "PlayerState")) {
      // Keyed by player state: a later line naming the same state moves it to the newer character,
      // and several states may lead to one character.
      model.player_states.insert_or_assign(*player_state, *actor);
    }
  }
  apply_round_signals(model, read_round_signal_members(*payload), time);
}

// Only a missing victim drops a killing call. An unknown killer, item or kill count leaves that
// field empty and the kill is still recorded.
void read_damage(EventModel& model, JsonValue payload, std::int64_t time) {
  if (!member_is_true(payload, "DamageKilledTarget")) return;
  std::optional<std::uint64_t> victim = member_unsigned(payload, "Character");
  if (!victim) return;

  // The item: the first of these ids that names a known killing item.
  std::optional<std::uint64_t> equippable;
  if (std::optional<JsonValue> used = json_member(payload, "EquippableUsed")) {
    equippable = member_unsigned(*used, "NetGuid");
  }
  std::optional<KillingItem> item;
  // The order is the priority. If EquippableUsed gives 71, which is not a known item, and
  // DamageCauser gives 90, which is, the kill gets the item of 90 and DamageType is not looked up.
  for (std::optional<std::uint64_t> id :
       {equippable, member_unsigned(payload, "DamageCauser"), member_unsigned(payload, "DamageType")}) {
    if (!id) continue;
    auto found = model.killing_items.find(*id);
    if (found != model.killing_items.end()) {
      item = found->second;
      break;
    }
  }

  std::optional<std::uint64_t> killer = member_unsigned(payload, "EventInstigatorPawn");
  // An id of 0 counts as no killer, which keeps the rule that a stored killer is never 0.
  if (killer == 0u) killer.reset();
  std::optional<std::int64_t> multi_kill_count = member_signed(payload, "KillsForKiller");
  // A count of 0 or less is treated as absent; 1 is the smallest value kept.
  if (multi_kill_count && *multi_kill_count < 1) multi_kill_count.reset();

  model.kill_candidates.push_back(KillCandidate{
      time,
      *victim,
      killer,
      std::move(item),
      member_text(payload, "RegionalDamage") == kHeadshotRegion,
      member_is_true(payload, "IsWallPenetration"),
      multi_kill_count,
  });
}

// Only the last segment of the function name is compared, so the path in front of it is ignored.
// An end-of-round call needs nothing but its time and counts even without a payload.
void read_rpc(EventModel& model, const LineMembers& line, std::int64_t time) {
  std::string_view segment = last_path_segment(member_as(line.function_name, json_text).value_or(""));
  const std::optional<JsonValue>& payload = line.payload;
  if (segment == kResurrectFunction) {
    if (!payload) return;
    std::optional<std::uint64_t> player_state = member_unsigned(*payload, "ResurrectedPlayer");
    if (player_state && *player_state != 0) model.revives.push_back(ResurrectRecord{time, *player_state});
  } else if (segment == kEndRoundFunction) {
    model.end_round_times.push_back(time);
  } else if (segment.starts_with(kDamageFunctionPrefix)) {
    if (payload) read_damage(model, *payload, time);
  }
}

void read_line(EventModel& model, JsonValue value) {
  const LineMembers line = json_members(value, kLineMembers);
  std::string_view type = member_as(line.type, json_text).value_or("");
  // A line without a readable time is taken as time 0. Since largest_time starts at 0, such a line
  // or a negative time cannot lower it.
  std::int64_t time = member_as(line.time_ms, json_signed).value_or(0);
  model.largest_time = std::max(model.largest_time, time);
  // Taken before the type is looked at, so a line of any type can replace the build.
  if (std::optional<std::string_view> build = member_as(line.replay_build, json_text)) {
    model.replay_build.assign(*build);
  }

  if (type == "actor_spawned") {
    read_actor_spawned(model, line, time);
  } else if (type == "export_group_received") {
    read_export_group(model, line, time);
  } else if (type == "rpc_received") {
    read_rpc(model, line, time);
  }
}

}  // namespace

std::string_view last_path_segment(std::string_view text) {
  // For "a/b.C:d" the last separator is the colon and the result is "d". A trailing separator
  // makes the start equal to the length, which substr accepts and answers with empty text.
  std::size_t separator = text.find_last_of("./:");
  if (separator == std::string_view::npos) return text;
  return text.substr(separator + 1);
}

Result<EventModel> read_event_model(const std::filesystem::path& events_path,
                                    const std::filesystem::path& replay_path, std::string_view manifest_build) {
  EventModel model;
  model.replay_build = std::string(manifest_build);
  // Null means that no line has named a map yet.
  const MapCalibration* map = nullptr;

  // One reading does the work of both passes: every line is parsed before the
  // map or the round checks can fail, and the records need the map only
  // after the last line.
  KORVANE_RETURN_IF_ERROR(for_each_json_line(events_path, [&](JsonValue line, std::uint64_t) -> Status {
    // The search stops at the first hit, so a later line naming another map changes nothing.
    if (!map) map = find_map_in_value(line);
    read_line(model, line);
    return {};
  }));
  if (!map) {
    KORVANE_ASSIGN_OR_RETURN(map, scan_replay_for_map(replay_path));
  }
  model.map_id = map->map_id;
  // Runs before derive_spike_outcomes, so the outcomes added there are not converted and must
  // already be map points.
  convert_world_positions(model, *map);

  dedup_rounds(model.round_results);
  trim_surrendered_rounds(model);
  derive_spike_outcomes(model);
  // Waits for the end of the stream because any line may still have replaced the manifest's build.
  KORVANE_RETURN_IF_ERROR(check_replay_build(model.replay_build));
  KORVANE_RETURN_IF_ERROR(check_round_count(model));
  KORVANE_RETURN_IF_ERROR(reconcile_round_ends(model.round_starts, model.round_results, model.end_round_times,
                                               model.match_end, model.largest_time));
  // Players are keyed by net id: a repeated spawn under the same id counts once, a spawn under a
  // new id counts again.
  if (model.players.size() != kPlayerCount) return player_count_error(model.players.size());
  return model;
}

}  // namespace korvane
