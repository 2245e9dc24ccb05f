// Finding the round of an absolute replay time, and round-relative times.
// Shared by the movement frames, the round events and the armour pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "replay_converter/replay_document.h"

namespace korvane {

// A character's network id -> its player id ("alpha-1" .. "bravo-5").
using NetIdMap = std::unordered_map<std::uint64_t, std::string>;

// The index of the round containing absolute time `t`: the last round whose
// start is at or before t (binary search over rounds in increasing start
// order), provided t is at or before that round's end. None otherwise.
std::optional<std::size_t> round_index_at(const std::vector<ReplayRound>& rounds, std::int64_t t);

// round_index_at for a stream of times that mostly stay in one round (the
// movement samples): the round found last is tried first. Round starts are
// strictly increasing (each start lies more than 20 s after the one before),
// so "start <= t < next start" picks the same round as the binary search.
class RoundLocator {
 public:
  explicit RoundLocator(const std::vector<ReplayRound>& rounds) : rounds_(&rounds) {}
  std::optional<std::size_t> find(std::int64_t t);

 private:
  const std::vector<ReplayRound>* rounds_;
  std::size_t last_ = 0;
};

// `difference` clamped to 0..duration.
std::int64_t clamp_round_time(std::int64_t difference, std::int64_t duration);

// The first track of `tracks` whose player id equals `player_id`.
PlayerTrack* find_track(std::vector<PlayerTrack>& tracks, std::string_view player_id);

}  // namespace korvane
