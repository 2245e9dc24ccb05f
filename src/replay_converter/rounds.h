// Rounds: one document round per round result entry, with its id, number,
// attacking team, winner, result label and time window, an empty track and
// an initial equipment entry per player, and no events yet. Later steps fill
// the tracks, events and armour and find rounds by the window set here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "replay_converter/event_model.h"
#include "replay_converter/replay_document.h"

namespace korvane {

// `later` − `earlier`, saturated to the signed 64-bit range so that a span
// wider than that range cannot wrap around.
std::int64_t saturating_difference(std::int64_t later, std::int64_t earlier);

// The Chinese label of a round result code, or the code itself when it has
// none. Compared exactly, letter case included.
std::string_view round_result_label(std::string_view code);

// One track per player, in player order, with the player's id and no frames.
std::vector<PlayerTrack> empty_player_slots(const std::vector<ReplayPlayer>& players);

// One equipment entry per player, in player order, with armour "none".
std::vector<RoundEquipment> initial_round_equipment(const std::vector<ReplayPlayer>& players);

// The round of `entry`, the `index`-th of the result entries. Its start is
// the index-th round start of `model`; its end the index-th end-of-round
// time, or the match end when there are not that many.
ReplayRound build_round_entry(const RoundResultEntry& entry, std::size_t index,
                              const EventModel& model, const std::vector<ReplayPlayer>& players);

// One round per entry, in entry order. The entries are those left by the
// round boundaries: as many round starts as entries, one end-of-round time
// fewer.
std::vector<ReplayRound> collect_rounds(const std::vector<RoundResultEntry>& entries,
                                        const EventModel& model,
                                        const std::vector<ReplayPlayer>& players);

}  // namespace korvane
