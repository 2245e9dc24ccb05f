// Movement lines through the movement pass, with three players in two rounds
// on a map whose calibration is the identity with swapped axes.
//
// The input's first byte chooses the worker count (1 to 8) and the next two
// the block size (1 to 4096 bytes) of the parallel reading, whatever the
// machine's cores; the rest is the movement file. Each input is read that way
// and serially, and both must leave exactly the same frames, count, armour
// matches and error.
#include <cmath>
#include <cstdint>
#include <string>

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

// Everything a pass leaves behind as one text, doubles bit for bit.
std::string outcome(const korvane::Result<korvane::MovementPass>& pass,
                    const std::vector<korvane::ReplayRound>& rounds) {
  auto bits = [](double value) {
    std::uint64_t word;
    static_assert(sizeof word == sizeof value);
    __builtin_memcpy(&word, &value, sizeof word);
    return std::to_string(word);
  };
  std::string out = pass.ok() ? "kept " + std::to_string(pass->kept_frames) : "error " + pass.error();
  if (pass.ok()) {
    for (const auto& pickup : pass->armor_pickups) {
      out += " pickup " + pickup.candidate.value_or("-") + " " + bits(pickup.score) + " " + bits(pickup.distance);
    }
  }
  for (const auto& round : rounds) {
    for (const auto& track : round.tracks) {
      out += "\n" + track.player_id + ":";
      for (const auto& frame : track.frames) {
        out += " " + std::to_string(frame.time_ms) + "," + bits(frame.x) + "," + bits(frame.y) + "," +
               (frame.facing_degrees ? bits(*frame.facing_degrees) : "-");
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const korvane::MapCalibration calibration{"test", "测试", "Test", 1, 1, 0, 0, {}, {}};
  static const korvane::NetIdMap net_ids{{11, "alpha-1"}, {12, "alpha-2"}, {21, "bravo-1"}};
  static const std::vector<korvane::ArmorSpawn> armor{{"light", 1500, 0.5, 0.5}};
  constexpr std::size_t kSettings = 3;
  if (size < kSettings) return 0;
  korvane::MovementReadOptions options;
  options.workers = 1 + data[0] % 8;
  options.block_bytes = 1 + (data[1] | data[2] << 8) % 4096;
  auto movement = korvane::fuzz::write_scratch_file("movement.ndjson", data + kSettings, size - kSettings);

  auto rounds = two_rounds();
  auto pass = korvane::run_movement_pass(movement, rounds, net_ids, calibration, armor, options);
  if (options.workers > 1) {
    auto serial_rounds = two_rounds();
    auto serial = korvane::run_movement_pass(movement, serial_rounds, net_ids, calibration, armor, {.workers = 1});
    const std::string parallel_outcome = outcome(pass, rounds);
    if (parallel_outcome != outcome(serial, serial_rounds)) {
      korvane::fuzz::fail("the parallel pass differs from the serial one:", parallel_outcome);
    }
  }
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
