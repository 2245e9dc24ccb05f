// The armour each player carries in each round (`RoundEquipment::armor`).
//
// Two rules fill it:
//  - carry-over: a player alive at the end of the previous round keeps the
//    armour he had there;
//  - pickups: an armour item that appeared in the buy phase before a round
//    goes to the player whose movement sample lay nearest to it in time and
//    place, when that sample was close enough.
//
// The pickups are matched against the movement stream during the one read of
// that file that also builds the position frames (movement_frames.h), and the
// carry-over needs the alive flags that the round events set afterwards. So
// the work is split in three, called by the conversion body in this order:
//   1. armor_pickups_by_time(), before the movement read (the movement pass
//      calls it itself, see run_movement_pass);
//   2. pickups_near() + match_armor_sample() for every usable movement line,
//      inside that read;
//   3. assign_round_armor(), after derive_round_events().
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "replay_converter/event_model.h"
#include "replay_converter/map_calibration.h"
#include "replay_converter/replay_document.h"

namespace korvane {

// One armour spawn that fell into a buy phase, with the best movement
// sample matched to it so far.
struct ArmorPickup {
  std::string kind;                      // "regen", "light" or "heavy"
  std::optional<std::string> candidate;  // player id of the best sample so far
  double distance = 0;                   // map distance of that sample to the item
  double score = 0;                      // that sample's score; lower is better
  std::size_t round_index = 0;           // the round whose buy phase holds the spawn
  std::int64_t time = 0;                 // the spawn's absolute time in ms
  double x = 0;                          // the spawn's map point
  double y = 0;
};

// The spawns that fall into a buy phase, in spawn order, without candidates:
// 0 < t <= start of round 0 gives round 0; end of round i < t <= start of
// round i + 1 gives round i + 1; every other time is dropped.
std::vector<ArmorPickup> tag_events_with_round(const std::vector<ArmorSpawn>& spawns,
                                               const std::vector<ReplayRound>& rounds);

// tag_events_with_round() followed by a stable sort by time: the list that
// the movement samples are matched against and that assign_round_armor reads.
std::vector<ArmorPickup> armor_pickups_by_time(const std::vector<ArmorSpawn>& spawns,
                                               const std::vector<ReplayRound>& rounds);

// The pickups of the time-sorted list whose time lies within 500 ms of
// `time`, both ends included, in list order. Found by binary search so that a
// movement line costs nothing for the pickups far from it in time.
std::span<const ArmorPickup> pickups_near(const std::vector<ArmorPickup>& pickups_by_time, std::int64_t time);

// Offers one movement sample (player, absolute time, map point) to each
// pickup of `pickups`: within 500 ms its score is dt / 500000.0 + distance,
// and it becomes the candidate when the pickup has none or a strictly higher
// score, so on a tie the earlier sample stays.
void match_armor_sample(std::span<ArmorPickup> pickups, std::string_view player_id,
                        std::int64_t time, MapPoint point);

// A round's equipment as player id -> armour; a later entry of the same
// player overwrites an earlier one.
std::unordered_map<std::string, std::string> collect_previous_armor(
    const std::vector<RoundEquipment>& equipment);

// A round's tracks as player id -> the alive flag of the track's last frame,
// false for a track without frames.
std::unordered_map<std::string, bool> alive_at_round_end(const std::vector<PlayerTrack>& tracks);

// Sets the armour of every round's equipment, round by round in list order:
// first the carry-over from the previous round (from round 1 on), then every
// pickup of this round's buy phase whose candidate lies at most 0.03 away, in
// time order, so the latest spawn wins. `pickups_by_time` is the matched list
// from the movement pass. Reads the final alive flags, so it runs after the
// round events. Every entry must start as "none".
void assign_round_armor(std::vector<ReplayRound>& rounds,
                        const std::vector<ArmorPickup>& pickups_by_time);

}  // namespace korvane
