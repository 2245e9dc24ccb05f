// Reading the sidecar's event stream (events.ndjson) into an EventModel:
// the map, the ten player characters, the round signals, kills, revives,
// plants, spike outcomes, ability uses and armor lying on the ground.
#pragma once

#include <filesystem>
#include <string_view>

#include "replay_converter/event_model.h"
#include "replay_converter/result.h"

namespace korvane {

// The part of `text` after its last '.', '/' or ':'; the whole text when it
// holds none of them, empty when it ends with one.
std::string_view last_path_segment(std::string_view text);

// Reads the event stream once. The map is the first one a line names; when no
// line names one, the replay file is scanned for it. `manifest_build` is the
// manifest's `replay_build`, which every `replay_build` of the stream
// replaces; the last one must be the accepted build. Afterwards the rounds
// are completed and exactly ten player characters must have been found
// ("主玩家角色应为 10 个，实际识别 {} 个"). Every failure is one error text.
Result<EventModel> read_event_model(const std::filesystem::path& events_path,
                                    const std::filesystem::path& replay_path, std::string_view manifest_build);

}  // namespace korvane
