// Small rounds, players and movement lines shared by the movement frames and
// armour tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "replay_converter/map_calibration.h"
#include "replay_converter/replay_document.h"
#include "replay_converter/round_time.h"

namespace korvane::testing {

// Map x = world y and map y = world x, unscaled: a line's position is its
// map point with the axes swapped.
inline const MapCalibration& unit_calibration() {
  static const MapCalibration calibration{"test", "测试", "Test", 1, 1, 0, 0, {}, {}};
  return calibration;
}

inline const NetIdMap& test_net_ids() {
  static const NetIdMap net_ids{{11, "alpha-1"}, {12, "alpha-2"}, {21, "bravo-1"}};
  return net_ids;
}

struct RoundWindow {
  std::int64_t start;
  std::int64_t end;
};

// Rounds as the rounds step leaves them: a track without frames and armour
// "none" for each player, durationMs = end - start.
inline std::vector<ReplayRound> make_rounds(std::initializer_list<RoundWindow> windows,
                                            std::vector<std::string> players = {"alpha-1", "alpha-2",
                                                                                "bravo-1"}) {
  std::vector<ReplayRound> rounds;
  for (const RoundWindow& window : windows) {
    ReplayRound round;
    round.number = rounds.size() + 1;
    round.id = "round-" + std::to_string(round.number);
    round.start = window.start;
    round.end = window.end;
    round.duration_ms = window.end - window.start;
    for (const std::string& player : players) {
      round.tracks.push_back({player, {}});
      round.equipment.push_back({player, "none"});
    }
    rounds.push_back(std::move(round));
  }
  return rounds;
}

// A double written so that it reads back as the same double.
inline std::string json_double(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// One movement line whose position converts to (map_x, map_y) under
// unit_calibration(). `extra` is appended inside the object, e.g. ",\"yaw\":90".
inline std::string movement_line(std::uint64_t net_id, std::int64_t time, double map_x, double map_y,
                                 std::string_view extra = "") {
  return "{\"type\":\"remote_character_movement\",\"shooter_character_net_guid\":" + std::to_string(net_id) +
         ",\"time_ms\":" + std::to_string(time) + ",\"position\":{\"x\":" + json_double(map_y) +
         ",\"y\":" + json_double(map_x) + "}" + std::string(extra) + "}";
}

// Lines joined with "\n", each ending with one.
inline std::string ndjson(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

inline std::vector<std::int64_t> frame_times(const PlayerTrack& track) {
  std::vector<std::int64_t> times;
  for (const TrackFrame& frame : track.frames) times.push_back(frame.time_ms);
  return times;
}

}  // namespace korvane::testing
