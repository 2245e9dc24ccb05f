/*
 * Maps absolute times to rounds by a halving search, which the locator skips while times stay
 * between the last found round's start and the next.
 */
#include "replay_converter/round_time.h"

namespace korvane {

std::optional<std::size_t> round_index_at(const std::vector<ReplayRound>& rounds, std::int64_t t) {
  if (rounds.empty()) return std::nullopt;
  std::size_t base = 0;
  std::size_t size = rounds.size();
  while (size > 1) {
    std::size_t half = size / 2;
    std::size_t mid = base + half;
    if (rounds[mid].start <= t) base = mid;
    // Rounding the remainder up never drops a candidate: with starts 0, 100, 200 and t = 150, base
    // moves to 1 and stays.
    size -= half;
  }
  // base is still 0 when t precedes the first start, so both bounds need checking.
  const ReplayRound& round = rounds[base];
  if (round.start <= t && t <= round.end) return base;
  return std::nullopt;
}

std::optional<std::size_t> RoundLocator::find(std::int64_t t) {
  const std::vector<ReplayRound>& rounds = *rounds_;
  if (last_ < rounds.size() && rounds[last_].start <= t &&
      (last_ + 1 == rounds.size() || rounds[last_ + 1].start > t)) {
    if (t <= rounds[last_].end) return last_;
    return std::nullopt;
  }
  std::optional<std::size_t> found = round_index_at(rounds, t);
  // A miss keeps the old round as the next guess.
  if (found) last_ = *found;
  return found;
}

std::int64_t clamp_round_time(std::int64_t difference, std::int64_t duration) {
  if (difference < 0) return 0;
  if (difference > duration) return duration;
  return difference;
}

// The pointer goes stale if the vector reallocates.
PlayerTrack* find_track(std::vector<PlayerTrack>& tracks, std::string_view player_id) {
  for (PlayerTrack& track : tracks) {
    if (track.player_id == player_id) return &track;
  }
  return nullptr;
}

}  // namespace korvane
