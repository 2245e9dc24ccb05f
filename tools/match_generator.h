// Synthetic match generator: writes the three files that the replay parser
// (the sidecar) exports for one whole match, plus a stand-in `.vrf` replay,
// so that tests and benchmarks can run the converter without the sidecar.
//
// The match follows the game's own signals: ten agent characters with their
// player states, a round clock, round results repeated after every round,
// end-of-round calls, kills with their weapons and abilities, plants,
// detonations, defuses, revives, ability objects, armor bought where a
// player stands, and movement samples of every living player. Around them
// stand many lines that the converter ignores, as a real export has.
//
// The output depends only on the MatchSpec: the same MatchSpec gives the same bytes.
// The match itself (rounds, kills, paths) depends on the seed, map and round
// count only; `movement_lines` and `event_lines` only change how densely the
// same match is sampled and how much unrelated traffic surrounds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "replay_converter/result.h"

namespace korvane {

// The game build that every generated export names.
inline constexpr std::string_view kGeneratedReplayBuild = "++Ares-Core+release-china-13.02";

struct MatchSpec {
  std::uint64_t seed = 1;
  std::string map_id = "ascent";  // a map id of the calibration table
  int rounds = 24;                // 1 to 40
  // Lines of movement.ndjson; the file holds this many within a fraction of
  // a percent. At least 200 per round.
  std::uint64_t movement_lines = 2'000'000;
  // Lines of events.ndjson; unrelated lines fill the stream up to this count
  // (the match's own lines are always written, so a tiny count is exceeded).
  std::uint64_t event_lines = 300'000;
};

// Writes manifest.json, events.ndjson and movement.ndjson into `out_dir`
// (created when missing) and the replay stand-in at `vrf_path`. Fails on a
// MatchSpec outside the limits above or on any write error; files written before
// the failure stay.
Status generate_match(const MatchSpec& spec, const std::filesystem::path& out_dir,
                      const std::filesystem::path& vrf_path);

// About how many bytes generate_match writes for `spec`, the three exports
// and the replay stand-in together (within a few percent for a whole match),
// so that a caller can say how large the output will be before writing it.
std::uint64_t approximate_output_bytes(const MatchSpec& spec);

}  // namespace korvane
