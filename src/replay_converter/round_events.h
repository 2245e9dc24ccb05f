// Round events: turns the kills, revives, plants, spike outcomes and ability
// uses of the event model into the events of the rounds, adds a death frame
// per kill, sorts events and frames by time and sets the alive and health
// flags of every frame from the deaths and revives of its round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "replay_converter/event_model.h"
#include "replay_converter/map_calibration.h"
#include "replay_converter/replay_document.h"
#include "replay_converter/result.h"
#include "replay_converter/round_time.h"

namespace korvane {

// A death or a revive of one player in one round.
struct LifeRecord {
  std::string player_id;
  std::size_t round_index = 0;  // position of the round in the round list
  std::int64_t time = 0;        // ms since the round start, clamped
  bool alive = false;           // false for a death, true for a revive
};

// The frame of `track` at round time r: the latest frame whose timeMs is at
// or before r (among equal times, the last in list order); null when there
// is none. The first `sorted_prefix` frames must be in time order: they are
// binary-searched, and only the frames after them are scanned.
const TrackFrame* frame_at(const PlayerTrack& track, std::int64_t r, std::size_t sorted_prefix);

// The player id of the track whose frame at r lies nearest `point`, when that
// distance is at most 0.035 map units. An earlier track wins a tie. None when
// no track has a frame at r or the nearest one is farther away.
std::optional<std::string> nearest_player_at(const std::vector<PlayerTrack>& tracks, std::int64_t r,
                                             MapPoint point);

// The records of `round_index` whose player is the track's, in list order.
std::vector<LifeRecord> filter_player_records(const std::vector<LifeRecord>& records,
                                              std::size_t round_index, const PlayerTrack& track);

// Adds the events and death frames of every round, then sorts each round's
// events and frames and sets the frames' alive and health flags.
// Errors: "击杀事件没有对应玩家轨迹" when a kill's victim has no track in its
// round; "第 {} 回合缺少 {} 的移动轨迹" (round number, player id) when a track
// ends up without frames. On error the rounds are left part-way changed.
Status derive_round_events(std::vector<ReplayRound>& rounds,
                           const std::vector<ReplayPlayer>& players, const EventModel& model,
                           const NetIdMap& net_ids, const MapCalibration& calibration);

}  // namespace korvane
