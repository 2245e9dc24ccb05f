#include "replay_converter/round_events.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "replay_converter/rounds.h"
#include "replay_converter/text.h"

namespace korvane {
namespace {

constexpr std::string_view kKillWithoutTrack = "击杀事件没有对应玩家轨迹";
constexpr std::string_view kTrackWithoutFrames = "第 {} 回合缺少 {} 的移动轨迹";
// How close (in map units) a player's frame must be to a plant or spike
// outcome for the event to name that player.
constexpr double kNearPlayerDistance = 0.035;
// An ability shown near the end of a round still stays up this long.
constexpr std::int64_t kMinAbilityDisplayMs = 800;
// Where a victim without any frame yet is placed: the middle of the map.
constexpr double kUnknownPosition = 0.5;

bool earlier_frame(const TrackFrame& a, const TrackFrame& b) { return a.time_ms < b.time_ms; }

// The number of leading frames that are in time order.
std::size_t sorted_prefix(const PlayerTrack& track) {
  return static_cast<std::size_t>(
      std::is_sorted_until(track.frames.begin(), track.frames.end(), earlier_frame) -
      track.frames.begin());
}

// Per round and track, how many leading frames are in time order. Movement
// frames usually arrive in time order and death frames are appended after
// them, so a lookup binary-searches that prefix and scans only the rest.
// Measured once at the start and kept up to date as frames are appended.
class TrackOrder {
 public:
  explicit TrackOrder(const std::vector<ReplayRound>& rounds) {
    prefixes_.reserve(rounds.size());
    for (const ReplayRound& round : rounds) {
      std::vector<std::size_t> prefixes;
      prefixes.reserve(round.tracks.size());
      for (const PlayerTrack& track : round.tracks) prefixes.push_back(sorted_prefix(track));
      prefixes_.push_back(std::move(prefixes));
    }
  }

  const std::vector<std::size_t>& of_round(std::size_t round_index) const {
    return prefixes_[round_index];
  }

  // To be called right after a frame was appended to the track.
  void note_append(std::size_t round_index, std::size_t track_index, const PlayerTrack& track) {
    std::size_t& prefix = prefixes_[round_index][track_index];
    const std::vector<TrackFrame>& frames = track.frames;
    bool extends = prefix + 1 == frames.size() &&
                   (prefix == 0 || !earlier_frame(frames.back(), frames[prefix - 1]));
    if (extends) prefix = frames.size();
  }

 private:
  std::vector<std::vector<std::size_t>> prefixes_;
};

std::int64_t round_time(const ReplayRound& round, std::int64_t t) {
  return clamp_round_time(saturating_difference(t, round.start), round.duration_ms);
}

std::string event_id(const ReplayRound& round, std::string_view kind) {
  return fill("round-{}-{}-{}",
              {std::to_string(round.number), kind, std::to_string(round.events.size() + 1)});
}

double distance(const TrackFrame& frame, MapPoint point) {
  double dx = frame.x - point.x;
  double dy = frame.y - point.y;
  return std::sqrt(dx * dx + dy * dy);
}

std::optional<std::string> nearest_player(const std::vector<PlayerTrack>& tracks,
                                          const std::vector<std::size_t>& sorted_prefixes,
                                          std::int64_t r, MapPoint point) {
  const PlayerTrack* best = nullptr;
  double best_distance = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const TrackFrame* frame = frame_at(tracks[i], r, sorted_prefixes[i]);
    if (frame == nullptr) continue;
    double d = distance(*frame, point);
    if (best == nullptr || d < best_distance) {
      best = &tracks[i];
      best_distance = d;
    }
  }
  if (best != nullptr && best_distance <= kNearPlayerDistance) return best->player_id;
  return std::nullopt;
}

// "爆头" or "击杀", followed by " · 穿墙" for a shot through a wall.
std::string kill_tags(const KillCandidate& kill) {
  std::string tags = kill.headshot ? "爆头" : "击杀";
  if (kill.wallbang) tags += " · 穿墙";
  return tags;
}

Status add_kills(std::vector<ReplayRound>& rounds, TrackOrder& order, const EventModel& model,
                 const NetIdMap& net_ids, std::vector<LifeRecord>& records) {
  for (const KillCandidate& kill : model.kill_candidates) {
    std::optional<std::size_t> round_index = round_index_at(rounds, kill.time);
    if (!round_index) continue;
    auto victim = net_ids.find(kill.victim);
    if (victim == net_ids.end()) continue;
    std::optional<std::string> killer;
    if (kill.killer) {
      auto found = net_ids.find(*kill.killer);
      if (found != net_ids.end()) killer = found->second;
    }
    ReplayRound& round = rounds[*round_index];
    std::int64_t r = round_time(round, kill.time);
    PlayerTrack* track = find_track(round.tracks, victim->second);
    if (track == nullptr) return make_error(std::string(kKillWithoutTrack));
    std::size_t track_index = static_cast<std::size_t>(track - round.tracks.data());

    TrackFrame death{r, kUnknownPosition, kUnknownPosition, false, 0, std::nullopt};
    if (const TrackFrame* frame = frame_at(*track, r, order.of_round(*round_index)[track_index])) {
      death.x = frame->x;
      death.y = frame->y;
      death.facing_degrees = frame->facing_degrees;
    }
    track->frames.push_back(death);
    order.note_append(*round_index, track_index, *track);

    ReplayEvent event;
    event.id = event_id(round, "kill");
    event.type = "kill";
    event.time_ms = r;
    event.killer_player_id = std::move(killer);
    event.victim_player_id = victim->second;
    event.position = EventPosition{death.x, death.y};
    event.weapon = kill.item ? kill.item->name : kill_tags(kill);
    if (kill.item) {
      event.weapon_id = kill.item->weapon_id;
      event.source_ability_id = kill.item->ability_id;
    }
    event.headshot = kill.headshot;
    event.wallbang = kill.wallbang;
    // The first kill made for the round, whatever its time.
    event.first_kill = std::none_of(round.events.begin(), round.events.end(),
                                    [](const ReplayEvent& e) { return e.type == "kill"; });
    event.multi_kill_count = kill.multi_kill_count;
    round.events.push_back(std::move(event));
    records.push_back(LifeRecord{victim->second, *round_index, r, false});
  }
  return {};
}

void add_revives(const std::vector<ReplayRound>& rounds, const EventModel& model,
                 const NetIdMap& net_ids, std::vector<LifeRecord>& records) {
  for (const ResurrectRecord& revive : model.revives) {
    auto character = model.player_states.find(revive.player_state);
    if (character == model.player_states.end()) continue;
    auto player = net_ids.find(character->second);
    if (player == net_ids.end()) continue;
    std::optional<std::size_t> round_index = round_index_at(rounds, revive.time);
    if (!round_index) continue;
    records.push_back(LifeRecord{player->second, *round_index,
                                 round_time(rounds[*round_index], revive.time), true});
  }
}

void add_plants(std::vector<ReplayRound>& rounds, const TrackOrder& order, const EventModel& model,
                const MapCalibration& calibration) {
  for (const PlantRecord& plant : model.plants) {
    std::optional<std::size_t> round_index = round_index_at(rounds, plant.time);
    if (!round_index) continue;
    ReplayRound& round = rounds[*round_index];
    std::int64_t r = round_time(round, plant.time);
    ReplayEvent event;
    // No counter: two plants of one round share the id.
    event.id = fill("round-{}-plant", {std::to_string(round.number)});
    event.type = "plant";
    event.time_ms = r;
    event.player_id =
        nearest_player(round.tracks, order.of_round(*round_index), r, {plant.x, plant.y});
    event.position = EventPosition{plant.x, plant.y};
    event.site = nearest_site(plant.x, plant.y, calibration);
    round.events.push_back(std::move(event));
  }
}

void add_spike_outcomes(std::vector<ReplayRound>& rounds, const TrackOrder& order,
                        const EventModel& model, const MapCalibration& calibration) {
  for (const SpikeOutcome& outcome : model.spike_outcomes) {
    std::optional<std::size_t> round_index = round_index_at(rounds, outcome.time);
    if (!round_index) continue;
    ReplayRound& round = rounds[*round_index];
    std::int64_t r = round_time(round, outcome.time);
    ReplayEvent event;
    event.id = event_id(round, "spike");
    event.type = "spike";
    event.time_ms = r;
    event.player_id =
        nearest_player(round.tracks, order.of_round(*round_index), r, {outcome.x, outcome.y});
    event.position = EventPosition{outcome.x, outcome.y};
    event.action = outcome.label;
    event.site = nearest_site(outcome.x, outcome.y, calibration);
    event.confidence = outcome.exact ? "exact" : "derived";
    round.events.push_back(std::move(event));
  }
}

void add_ability_uses(std::vector<ReplayRound>& rounds, const TrackOrder& order,
                      const std::vector<ReplayPlayer>& players, const EventModel& model) {
  // The ids of the players on each agent, so that a use checks each track
  // against one or two ids rather than against the whole player list.
  std::unordered_map<std::string_view, std::vector<std::string_view>> players_by_agent;
  for (const ReplayPlayer& player : players) players_by_agent[player.agent_id].push_back(player.id);

  for (const AbilityUse& use : model.ability_uses) {
    std::optional<std::size_t> round_index = round_index_at(rounds, use.time);
    if (!round_index) continue;
    auto on_agent = players_by_agent.find(use.agent_id);
    if (on_agent == players_by_agent.end()) continue;
    const std::vector<std::string_view>& agent_players = on_agent->second;
    ReplayRound& round = rounds[*round_index];
    std::int64_t r = round_time(round, use.time);
    const std::vector<std::size_t>& sorted_prefixes = order.of_round(*round_index);
    // The use goes to the nearest player on its agent, with no distance limit;
    // the earlier track wins a tie.
    const PlayerTrack* chosen = nullptr;
    double chosen_distance = 0;
    for (std::size_t i = 0; i < round.tracks.size(); ++i) {
      const PlayerTrack& track = round.tracks[i];
      if (std::find(agent_players.begin(), agent_players.end(), track.player_id) ==
          agent_players.end()) {
        continue;
      }
      const TrackFrame* frame = frame_at(track, r, sorted_prefixes[i]);
      if (frame == nullptr) continue;
      double d = distance(*frame, {use.x, use.y});
      if (chosen == nullptr || d < chosen_distance) {
        chosen = &track;
        chosen_distance = d;
      }
    }
    if (chosen == nullptr) continue;
    ReplayEvent event;
    event.id = event_id(round, "ability");
    event.type = "ability";
    event.time_ms = r;
    event.player_id = chosen->player_id;
    event.agent_id = use.agent_id;
    event.ability_id = use.ability_id;
    event.position = EventPosition{use.x, use.y};
    // Never past the round's end, but never shorter than a glimpse either.
    event.duration_ms =
        std::min(use.duration_ms, std::max(kMinAbilityDisplayMs, round.duration_ms - r));
    event.label = use.label;
    round.events.push_back(std::move(event));
  }
}

// Sets every frame's flags from the player's deaths and revives, which are
// sorted by time: each record applies from its time on.
void apply_life_records(PlayerTrack& track, const std::vector<LifeRecord>& life) {
  bool alive = true;
  std::size_t next = 0;
  for (TrackFrame& frame : track.frames) {
    while (next < life.size() && life[next].time <= frame.time_ms) {
      alive = life[next].alive;
      ++next;
    }
    frame.alive = alive;
    frame.health = alive ? std::nullopt : std::optional<std::uint8_t>(0);
  }
}

Status finish_rounds(std::vector<ReplayRound>& rounds, const std::vector<LifeRecord>& records) {
  for (std::size_t round_index = 0; round_index < rounds.size(); ++round_index) {
    ReplayRound& round = rounds[round_index];
    std::stable_sort(
        round.events.begin(), round.events.end(),
        [](const ReplayEvent& a, const ReplayEvent& b) { return a.time_ms < b.time_ms; });
    for (PlayerTrack& track : round.tracks) {
      if (track.frames.empty()) {
        return make_error(
            fill(kTrackWithoutFrames, {std::to_string(round.number), track.player_id}));
      }
      // Movement frames are still alive and death frames dead here, so a death
      // frame follows the movement frames of its own millisecond. Most tracks
      // are in order already and skip the sort.
      auto by_time_alive_first = [](const TrackFrame& a, const TrackFrame& b) {
        if (a.time_ms != b.time_ms) return a.time_ms < b.time_ms;
        return a.alive && !b.alive;
      };
      if (!std::is_sorted(track.frames.begin(), track.frames.end(), by_time_alive_first)) {
        std::stable_sort(track.frames.begin(), track.frames.end(), by_time_alive_first);
      }
      // A death before a revive at the same time, so the revive wins.
      std::vector<LifeRecord> life = filter_player_records(records, round_index, track);
      std::stable_sort(life.begin(), life.end(), [](const LifeRecord& a, const LifeRecord& b) {
        if (a.time != b.time) return a.time < b.time;
        return !a.alive && b.alive;
      });
      apply_life_records(track, life);
    }
  }
  return {};
}

}  // namespace

const TrackFrame* frame_at(const PlayerTrack& track, std::int64_t r, std::size_t sorted_prefix) {
  const std::vector<TrackFrame>& frames = track.frames;
  auto prefix_end =
      frames.begin() + static_cast<std::ptrdiff_t>(std::min(sorted_prefix, frames.size()));
  auto after =
      std::upper_bound(frames.begin(), prefix_end, r,
                       [](std::int64_t t, const TrackFrame& frame) { return t < frame.time_ms; });
  const TrackFrame* found = after == frames.begin() ? nullptr : &*std::prev(after);
  // The rest comes later in the list, so it wins ties of time.
  for (auto it = prefix_end; it != frames.end(); ++it) {
    if (it->time_ms <= r && (found == nullptr || it->time_ms >= found->time_ms)) found = &*it;
  }
  return found;
}

std::optional<std::string> nearest_player_at(const std::vector<PlayerTrack>& tracks, std::int64_t r,
                                             MapPoint point) {
  std::vector<std::size_t> sorted_prefixes;
  sorted_prefixes.reserve(tracks.size());
  for (const PlayerTrack& track : tracks) sorted_prefixes.push_back(sorted_prefix(track));
  return nearest_player(tracks, sorted_prefixes, r, point);
}

std::vector<LifeRecord> filter_player_records(const std::vector<LifeRecord>& records,
                                              std::size_t round_index, const PlayerTrack& track) {
  std::vector<LifeRecord> kept;
  for (const LifeRecord& record : records) {
    if (record.round_index == round_index && record.player_id == track.player_id) {
      kept.push_back(record);
    }
  }
  return kept;
}

Status derive_round_events(std::vector<ReplayRound>& rounds,
                           const std::vector<ReplayPlayer>& players, const EventModel& model,
                           const NetIdMap& net_ids, const MapCalibration& calibration) {
  TrackOrder order(rounds);
  // Deaths in kill order, then revives in revive order: that order breaks
  // ties when a player's records are sorted by time.
  std::vector<LifeRecord> records;
  KORVANE_RETURN_IF_ERROR(add_kills(rounds, order, model, net_ids, records));
  add_revives(rounds, model, net_ids, records);
  add_plants(rounds, order, model, calibration);
  add_spike_outcomes(rounds, order, model, calibration);
  add_ability_uses(rounds, order, players, model);
  return finish_rounds(rounds, records);
}

}  // namespace korvane
