// Putting rounds together from the event stream's signals: the round clock,
// the round result lists, the end-of-round calls and the end-of-match state.
//
// The line rules record the signals into the EventModel while the stream is
// read; the after-loop steps then order and complete them so that there are
// as many round starts as round results and one EndRound time fewer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "replay_converter/event_model.h"
#include "replay_converter/json_values.h"
#include "replay_converter/result.h"

namespace korvane {

// Line rules, applied to the payload of every `export_group_received` line in
// this order. Each does nothing when its key is absent or of another kind.

// A clock of at least 100 after 30 s of replay, and more than 20 s after the
// previous start, starts a round.
void apply_round_clock(EventModel& model, JsonValue payload, std::int64_t time);
// Appends one result per element of `RoundResults` that has an unsigned `RoundNumber`.
void apply_round_results(EventModel& model, JsonValue payload, std::int64_t time);
// "…WaitingPostMatch" with an integer `CompletionState` records it; 1 or 5 also ends the match.
void apply_match_state(EventModel& model, JsonValue payload, std::int64_t time);

// The payload members the three rules read, found in one scan of the
// payload (with a repeated key the later value counts).
struct RoundSignalMembers {
  std::optional<JsonValue> display_remaining_time;
  std::optional<JsonValue> round_results;
  std::optional<JsonValue> match_state;
  std::optional<JsonValue> completion_state;
};
RoundSignalMembers read_round_signal_members(JsonValue payload);

// The three rules in their order, on members already found.
void apply_round_signals(EventModel& model, const RoundSignalMembers& members, std::int64_t time);

// After-loop steps, in this order (the build gate comes between the third and
// the fourth).

// Sorts the results by number (stable) and keeps the first read of each number.
void dedup_rounds(std::vector<RoundResultEntry>& results);
// Drops trailing "surrendered" results beyond the round starts of a
// surrendered match (completion state 5), with their EndRound times.
void trim_surrendered_rounds(EventModel& model);
// Adds a "defused"/"detonated" outcome at the round's last plant for each
// "defuse"/"detonate" result whose round has no such outcome yet.
void derive_spike_outcomes(EventModel& model);
// As many round starts as round results, else "回合边界不完整：开始点 {}，回合结果 {}".
Status check_round_count(const EventModel& model);
// Fills absent EndRound times and places the match end after the last result.
// Errors: "回合结束信号不完整：EndRound={}，预期 {}" and "比赛结束信号不完整：MatchEnd={}".
Status reconcile_round_ends(const std::vector<std::int64_t>& round_starts,
                            const std::vector<RoundResultEntry>& round_results,
                            std::vector<std::int64_t>& end_round_times, std::int64_t& match_end,
                            std::int64_t largest_time);

}  // namespace korvane
