// Movement lines through the movement pass, with three players in two rounds
// on a map whose calibration is the identity with swapped axes.
#include <cmath>
#include <cstdint>

#include "fuzz_support.h"
#include "replay_converter/movement_frames.h"

namespace {

std::vector<korvane::ReplayRound> two_rounds() {
  std::vector<korvane::ReplayRound> rounds;
  for (auto [start, end] : {std::pair<std::int64_t, std::int64_t>{1000, 5000}, {6000, 9000}}) {
    korvane::ReplayRound round;
    round.number = rounds.size() + 1;
    round.id = "round-" + std::to_string(round.number);
    round.start = start;
    round.end = end;
    round.duration_ms = end - start;
    for (const char* player : {"alpha-1", "alpha-2", "bravo-1"}) {
      round.tracks.push_back({player, {}});
      round.equipment.push_back({player, "none"});
    }
    rounds.push_back(std::move(round));
  }
  return rounds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const korvane::MapCalibration calibration{"test", "测试", "Test", 1, 1, 0, 0, {}, {}};
  static const korvane::NetIdMap net_ids{{11, "alpha-1"}, {12, "alpha-2"}, {21, "bravo-1"}};
  static const std::vector<korvane::ArmorSpawn> armor{{"light", 1500, 0.5, 0.5}};
  auto movement = korvane::fuzz::write_scratch_file("movement.ndjson", data, size);
  auto rounds = two_rounds();
  auto pass = korvane::run_movement_pass(movement, rounds, net_ids, calibration, armor);
  if (!pass.ok()) return 0;
  // Every frame is written into the document: all its numbers are finite.
  for (const auto& round : rounds) {
    for (const auto& track : round.tracks) {
      for (const auto& frame : track.frames) {
        if (!std::isfinite(frame.x) || !std::isfinite(frame.y)) korvane::fuzz::fail("a frame position not finite");
        if (frame.facing_degrees && !std::isfinite(*frame.facing_degrees)) korvane::fuzz::fail("a facing not finite");
        if (frame.time_ms < 0 || frame.time_ms > round.duration_ms) korvane::fuzz::fail("a frame outside its round");
      }
    }
  }
  return 0;
}
