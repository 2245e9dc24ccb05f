#include "replay_converter/movement_frames.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "replay_converter/json_values.h"
#include "replay_converter/line_reader.h"

namespace korvane {
namespace {

constexpr std::string_view kMovementType = "remote_character_movement";
// Per player and round, kept samples are at least this far apart.
constexpr std::int64_t kSampleSpacingMs = 150;
constexpr std::string_view kMissingTrack = "移动轨迹没有对应玩家";

// The members of one movement line that the pass reads, found in one scan of
// the object. With a repeated key the later value counts.
struct MovementMembers {
  std::optional<JsonValue> type;
  std::optional<JsonValue> net_id;
  std::optional<JsonValue> time;
  std::optional<JsonValue> position;
  std::optional<JsonValue> yaw;
};

MovementMembers read_members(JsonValue line) {
  MovementMembers members;
  if (line.type() != simdjson::dom::element_type::OBJECT) return members;
  for (auto field : simdjson::dom::object(line)) {
    std::string_view key = field.key;
    if (key == "type") {
      members.type = field.value;
    } else if (key == "shooter_character_net_guid") {
      members.net_id = field.value;
    } else if (key == "time_ms") {
      members.time = field.value;
    } else if (key == "position") {
      members.position = field.value;
    } else if (key == "yaw") {
      members.yaw = field.value;
    }
  }
  return members;
}

// Nearest with halves away from zero, in doubles: 6 decimals for map
// coordinates (scale 1e6), 3 for angles (scale 1e3).
double round_to_scale(double value, double scale) { return std::round(value * scale) / scale; }

// The players of the net-id map numbered 0..n-1, so that the per (round,
// player) state can live in a flat vector indexed by round * n + slot.
class PlayerSlots {
 public:
  explicit PlayerSlots(const NetIdMap& net_ids) {
    std::unordered_map<std::string_view, std::size_t> slot_of_player;
    for (const auto& [net_id, player_id] : net_ids) {
      auto [found, added] = slot_of_player.try_emplace(player_id, players_.size());
      if (added) players_.push_back(&player_id);
      slot_of_net_id_.emplace(net_id, found->second);
    }
  }

  std::optional<std::size_t> slot(std::uint64_t net_id) const {
    auto found = slot_of_net_id_.find(net_id);
    if (found == slot_of_net_id_.end()) return std::nullopt;
    return found->second;
  }
  const std::string& player(std::size_t slot) const { return *players_[slot]; }
  std::size_t count() const { return players_.size(); }

 private:
  std::unordered_map<std::uint64_t, std::size_t> slot_of_net_id_;
  std::vector<const std::string*> players_;  // the strings live in the net-id map
};

// What the pass remembers of one player in one round.
struct RoundPlayerState {
  std::optional<std::int64_t> last_kept;  // timeMs of the last kept sample
  PlayerTrack* track = nullptr;           // found at the first kept sample
};

}  // namespace

Result<MovementPass> run_movement_pass(const std::filesystem::path& movement_path,
                                       std::vector<ReplayRound>& rounds, const NetIdMap& net_ids,
                                       const MapCalibration& calibration,
                                       const std::vector<ArmorSpawn>& armor_spawns) {
  MovementPass pass;
  // The rounds' start and end do not change before the armour step, so the
  // pickups can be tagged now.
  pass.armor_pickups = armor_pickups_by_time(armor_spawns, rounds);

  const PlayerSlots slots(net_ids);
  std::vector<RoundPlayerState> states(rounds.size() * slots.count());

  RoundLocator locator(rounds);
  KORVANE_ASSIGN_OR_RETURN(JsonLineReader reader, JsonLineReader::open(movement_path));
  while (true) {
    KORVANE_ASSIGN_OR_RETURN(bool has_line, reader.next());
    if (!has_line) break;

    // The checks that the frames and the armour matching share.
    const MovementMembers line = read_members(reader.value());
    if (!line.type || json_text(*line.type) != kMovementType) continue;
    std::optional<std::uint64_t> net_id = line.net_id ? json_unsigned(*line.net_id) : std::nullopt;
    if (!net_id) continue;
    std::optional<std::size_t> slot = slots.slot(*net_id);
    if (!slot) continue;
    std::optional<std::int64_t> t = line.time ? json_signed(*line.time) : std::nullopt;
    if (!t) continue;

    // The position is converted at most once, and only when a step needs it.
    std::optional<MapPoint> point;
    bool point_read = false;
    auto line_point = [&]() -> const std::optional<MapPoint>& {
      if (!point_read) {
        point_read = true;
        if (line.position) point = world_to_map_point(*line.position, calibration);
      }
      return point;
    };

    // Frames: the sample's round, the 150 ms thinning, then the position.
    if (std::optional<std::size_t> round_index = locator.find(*t)) {
      ReplayRound& round = rounds[*round_index];
      const std::int64_t time_ms = clamp_round_time(*t - round.start, round.duration_ms);
      RoundPlayerState& state = states[*round_index * slots.count() + *slot];
      const bool spaced = !state.last_kept || time_ms == round.duration_ms ||
                          time_ms - *state.last_kept >= kSampleSpacingMs;
      if (spaced && line_point()) {
        // Only a sample that passed every check moves the last-kept time.
        state.last_kept = time_ms;
        if (!state.track) state.track = find_track(round.tracks, slots.player(*slot));
        if (!state.track) return make_error(std::string(kMissingTrack));
        TrackFrame frame;
        frame.time_ms = time_ms;
        frame.x = round_to_scale(point->x, 1e6);
        frame.y = round_to_scale(point->y, 1e6);
        frame.alive = true;
        if (line.yaw) {
          // A facing that is not finite (a huge or infinite yaw) is absent,
          // like a yaw that is not a number: the document never holds null.
          if (std::optional<double> yaw = json_number(*line.yaw)) {
            double facing = round_to_scale(*yaw, 1e3);
            if (std::isfinite(facing)) frame.facing_degrees = facing;
          }
        }
        state.track->frames.push_back(frame);
        ++pass.kept_frames;
      }
    }

    // Armour: every usable sample, in or out of a round, thinned or not.
    std::span<ArmorPickup> nearby = pickups_near(pass.armor_pickups, *t);
    if (!nearby.empty() && line_point()) match_armor_sample(nearby, slots.player(*slot), *t, *point);
  }
  return pass;
}

}  // namespace korvane
