// The movement pass: the one read of the sidecar's movement stream
// ("movement.ndjson", millions of lines) that serves two conversion steps.
//
//  - Position frames: each kept sample becomes a TrackFrame in its player's
//    track of the round that contains it. Per player and round at most one
//    sample per 150 ms survives, plus every sample on the round's last
//    millisecond.
//  - Armour matching: every usable sample (known character, integer time,
//    convertible position; no round needed, no thinning) is offered to the
//    buy-phase armour pickups within 500 ms of it (armor.h).
//
// Both steps would read the same file with the same reader and the same error
// texts, and the frames come first, so one read gives exactly their results
// and their errors. The conversion body calls, in this order:
//
//   KORVANE_ASSIGN_OR_RETURN(MovementPass movement,
//       run_movement_pass(work_dir / "movement.ndjson", rounds, net_ids,
//                         calibration, event_model.armor_spawns));
//   KORVANE_RETURN_IF_ERROR(derive_round_events(...));   // sorts frames, sets alive flags
//   assign_round_armor(rounds, movement.armor_pickups);  // carry-over, then pickups
//
// and movement.kept_frames becomes the summary's `frames`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "replay_converter/armor.h"
#include "replay_converter/map_calibration.h"
#include "replay_converter/replay_document.h"
#include "replay_converter/result.h"
#include "replay_converter/round_time.h"

namespace korvane {

struct MovementPass {
  std::uint64_t kept_frames = 0;           // samples kept as frames
  std::vector<ArmorPickup> armor_pickups;  // buy-phase pickups by time, candidates matched
};

// Reads `movement_path` once. Appends the kept samples to the tracks of
// `rounds` (which must be in increasing order of start), unsorted and with
// `alive` true, and matches the pickups tagged from `armor_spawns`.
// Errors, the first ending the pass: the line reader's three texts, and
// "移动轨迹没有对应玩家" when a kept sample's player has no track in its round.
// Frames appended before an error stay in the rounds.
Result<MovementPass> run_movement_pass(const std::filesystem::path& movement_path,
                                       std::vector<ReplayRound>& rounds, const NetIdMap& net_ids,
                                       const MapCalibration& calibration,
                                       const std::vector<ArmorSpawn>& armor_spawns);

}  // namespace korvane
